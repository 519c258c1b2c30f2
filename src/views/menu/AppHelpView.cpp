/*
 * Lays out a scrolling help page once, in the constructor, from texts fixed in the code.
 * addSection makes a card and returns the layout for its rows; help fills the questions card with
 * a toggle button and a hidden answer for each entry. The button's checked state is the one record
 * of whether an answer is open: clicks and setExpanded both change it, and its toggled signal then
 * shows or hides the text. Questions are appended in the order of entries(), so the same index
 * fits both.
 */
#include "views/menu/AppHelpView.h"

#include "core/theme/ActionText.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/menu/WrappedLabel.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One section of the list: an optional header above a rounded card whose
// rows are separated by thin lines.
QVBoxLayout* addSection(QVBoxLayout* page, const QString& header)
{
    if (!header.isEmpty()) {
        QLabel* title = wrappedLabel(header.toUpper(), TextStyle::Footnote, TextRole::Secondary);
        // The 16 pixels match the card's inner left margin, so the header lines up with the text
        // in the rows.
        title->setContentsMargins(16, 0, 0, 0);
        page->addWidget(title);
    }
    auto* card = new QFrame;
    // The object name confines the style to the card. A bare QFrame rule would also reach the
    // frames inside it, including the labels, since QLabel derives from QFrame.
    card->setObjectName(QStringLiteral("helpSection"));
    card->setStyleSheet(QStringLiteral("QFrame#helpSection { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::elevatedSurface().name(QColor::HexArgb)));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 10, 16, 10);
    rows->setSpacing(10);
    page->addWidget(card);
    return rows;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order sets the indexes that isExpanded, setExpanded and questionButton take.
const QList<AppHelpView::Entry>& AppHelpView::entries()
{
    static const QList<Entry> list = {
        {QStringLiteral("Wie finde ich meine Gemeinde?"),
         QStringLiteral("Öffne im Menü „Gemeinde beitreten“. Dort kannst du eine Gemeinde suchen und beitreten.")},
        {QStringLiteral("Wie starte ich einen Chat?"),
         QStringLiteral("Öffne „Chat“ und klicke oben auf das Symbol zum Schreiben. Wähle die Person aus, mit der "
                        "du sprechen möchtest.")},
        {QStringLiteral("Wie funktionieren Aufgaben?"),
         QStringLiteral("Öffne in einem Gruppen- oder Kanalchat das Plus-Menü und wähle „To-Do“. Aufgaben können "
                        "zugeteilt werden oder für freiwillige Meldungen offen sein. Mit der Kreis-Checkbox kannst "
                        "du berechtigte Aufgaben abschließen und wieder öffnen.")},
        {QStringLiteral("Warum sehe ich manche Aktionen nicht?"),
         QStringLiteral("Einige Funktionen sind für Gemeinde- oder Gruppenadministratoren vorgesehen. Deine "
                        "Gemeindeverwaltung kann dir bei Fragen zu deinen Berechtigungen helfen.")},
        {QStringLiteral("Wie ändere ich mein Profilbild?"),
         QStringLiteral("Öffne „Mein Profil“ im Menü und klicke auf die Kamera an deinem Profilbild.")},
    };
    return list;
}

AppHelpView::AppHelpView(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Hilfe & Support"));
    fillWithThemedBackground(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(8);
    // The content already has its layout here, as QScrollArea expects. Rows added below still
    // count, because the area resizes its widget.
    scroll->setWidget(content);

    // An empty header gives a card without a caption.
    QVBoxLayout* intro = addSection(page, {});
    auto* headline = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("heart.text.clipboard"), AppTheme::accent(), 20, devicePixelRatioF()));
    headline->addWidget(icon);
    headline->addWidget(wrappedLabel(QStringLiteral("Alles für deine Gemeinde an einem Ort"), TextStyle::Headline,
                                   TextRole::Primary),
                        1);
    intro->addLayout(headline);
    intro->addWidget(wrappedLabel(
        QStringLiteral("Hier findest du Antworten auf die wichtigsten Fragen zu Vantorell."), TextStyle::Body,
        TextRole::Secondary));
    page->addSpacing(16);

    QVBoxLayout* questions = addSection(page, QStringLiteral("Häufige Fragen"));
    for (const Entry& entry : entries())
        help(entry, questions);
    page->addSpacing(16);

    QVBoxLayout* problem = addSection(page, QStringLiteral("Ein Problem melden"));
    problem->addWidget(wrappedLabel(
        QStringLiteral("Notiere die betroffene Funktion und die Schritte bis zum Fehler. Ein Screenshot sowie dein "
                       "Betriebssystem und die App-Version helfen, das Problem nachzuvollziehen. Gib diese "
                       "Informationen an die Verwaltung deiner Gemeinde weiter."),
        TextStyle::Body, TextRole::Secondary));
    // Takes up spare height in a tall window, so the cards stay together at the top.
    page->addStretch();
}

// Every call has to pass the same `section`: whether a separator is drawn depends on the number of
// questions so far, not on what that layout holds.
void AppHelpView::help(const Entry& entry, QLayout* section)
{
    auto* question = new QToolButton;
    question->setText(ActionText::escaped(entry.question));
    question->setCheckable(true);
    question->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    question->setArrowType(Qt::RightArrow);
    question->setAutoRaise(true);
    question->setFont(Typography::font(TextStyle::Body));
    // The button spans the card's width, so a click beside the text toggles the answer too.
    question->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    question->setStyleSheet(QStringLiteral("QToolButton { border: none; text-align: left; padding: 4px 0; }"));
    QLabel* answer = wrappedLabel(entry.answer, TextStyle::Subheadline, TextRole::Secondary);
    answer->setContentsMargins(0, 8, 0, 8);
    // toggled is emitted on a change only, so the closed state of a new, unchecked button has to
    // be set by hand.
    answer->setVisible(false);
    // `answer` is the context object, so the connection ends when the label is destroyed and the
    // lambda cannot touch a deleted one.
    connect(question, &QToolButton::toggled, answer, [question, answer](bool open) {
        question->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        answer->setVisible(open);
    });
    // The new question is appended further down, so the first call finds the list empty and draws
    // no line. Five entries get four lines, none above the first or below the last.
    if (!m_questions.isEmpty()) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::separator().name()));
        section->addWidget(line);
    }
    section->addWidget(question);
    section->addWidget(answer);
    m_questions.append(question);
    m_answers.append(answer);
}

// value() yields null for an index outside the list, so -1 or 5 with five questions reports false
// instead of reading past the end.
bool AppHelpView::isExpanded(int index) const
{
    return m_questions.value(index) && m_questions[index]->isChecked();
}

// Goes through the button, so the arrow and the answer follow by the same signal as a click.
// Setting the state it already has changes nothing, and an index outside the list is ignored.
void AppHelpView::setExpanded(int index, bool expanded)
{
    if (QToolButton* question = m_questions.value(index))
        question->setChecked(expanded);
}

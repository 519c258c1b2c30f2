/*
 * Builds the poll form inside a dialog and keeps it in step with the state it was given. Typing
 * writes straight through to the state and then only refreshes which buttons are enabled. Adding,
 * moving or removing an option changes the state first and then rebuilds the option rows from it,
 * so the widgets never hold an order of their own. Confirming just runs the caller's callback.
 */
#include "views/components/PollEditor.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    return makeLabel(text.toUpper(), Typography::font(TextStyle::Footnote, QFont::DemiBold), TextRole::Secondary,
                     parent);
}

// A card in the form's column with the usual inner margins.
QVBoxLayout* addCard(QVBoxLayout* column, const QString& header, QWidget* form, QWidget** card)
{
    // The card goes back through the out parameter because callers need it as the parent of the
    // widgets they put in the returned layout.
    column->addWidget(sectionHeader(header, form));
    *card = new AppCard(form);
    auto* layout = new QVBoxLayout(*card);
    layout->setContentsMargins(14, 10, 14, 10);
    column->addWidget(*card);
    return layout;
}

QToolButton* rowButton(const QString& symbol, const QColor& color, const QString& name, QWidget* row)
{
    auto* button = new QToolButton(row);
    button->setIcon(Icons::icon(symbol, color));
    button->setAutoRaise(true);
    // The button shows only an icon, so this name is what a screen reader can announce.
    button->setAccessibleName(name);
    return button;
}

} // namespace

// The sheet is the QObject parent, so the editor is deleted with it. The question,
// allowMultipleAnswers, hasEndDate and endsAt members of the state are dereferenced unchecked and
// must be set beforehand.
PollEditor::PollEditor(QDialog* sheet, PollEditorState state, const PollEditorBehaviour& behaviour,
                       std::function<void()> onConfirm)
    : QObject(sheet)
    , m_state(std::move(state))
    , m_behaviour(behaviour)
{
    // Read from m_state, since the state parameter has already been moved from.
    build(sheet, *m_state.endsAt);

    // Rejecting closes the sheet but does not undo edits, which have already been written to the
    // state.
    connect(m_cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // The sheet is not closed here; that is left to the callback. An empty callback makes the
    // click do nothing.
    connect(m_confirm, &QPushButton::clicked, this, [onConfirm = std::move(onConfirm)] {
        if (onConfirm)
            onConfirm();
    });
    connect(m_question, &QPlainTextEdit::textChanged, this, [this] {
        *m_state.question = m_question->toPlainText();
        refresh();
    });
    connect(m_addOption, &QPushButton::clicked, this, [this] {
        m_state.addOption();
        rebuild();
    });
    connect(m_multiple, &QCheckBox::toggled, this, [this](bool on) { *m_state.allowMultipleAnswers = on; });
    // Raising the minimum also lifts an earlier end time to it: 10:00, switched at 10:05, becomes
    // 10:05, and dateTimeChanged then carries the new value into the state.
    connect(m_hasEnd, &QCheckBox::toggled, this, [this](bool on) {
        *m_state.hasEndDate = on;
        // Only times from now on; the bound is taken each time.
        m_endsAt->setMinimumDateTime(QDateTime::currentDateTime());
        m_endBox->setVisible(on);
    });
    connect(m_endsAt, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& when) { *m_state.endsAt = when; });
    // Runs after the connections, so that a state with an end date checks the box, fires toggled
    // and thereby sets the minimum time as a user's click would.
    rebuild();
}

void PollEditor::build(QDialog* sheet, const QDateTime& endsAt)
{
    sheet->setWindowTitle(QStringLiteral("Umfrage erstellen"));
    applyDesktopSheetSize(sheet, 640, 680);
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 12);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), sheet);
    m_cancel->setFlat(true);
    auto* title = makeLabel(QStringLiteral("Umfrage erstellen"), Typography::font(TextStyle::Headline),
                            TextRole::Primary, sheet);
    title->setAlignment(Qt::AlignCenter);
    m_confirm = new QPushButton(m_behaviour.confirmText, sheet);
    m_confirm->setFlat(true);
    m_confirm->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    // Push buttons in a dialog are auto-default, so Enter in an option's line edit could click one
    // of them. This takes the two bar buttons out of that choice.
    if (m_behaviour.barButtonsNeverDefault) {
        m_cancel->setAutoDefault(false);
        m_confirm->setAutoDefault(false);
    }
    bar->addWidget(m_cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_confirm);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(8);

    QWidget* questionCard = nullptr;
    QVBoxLayout* questionLayout = addCard(column, QStringLiteral("Frage"), form, &questionCard);
    m_question = new QPlainTextEdit(questionCard);
    m_question->setPlaceholderText(QStringLiteral("Was möchtest du fragen?"));
    m_question->setFrameShape(QFrame::NoFrame);
    m_question->setTabChangesFocus(m_behaviour.tabLeavesQuestion);
    // Room for three lines of text plus 10 pixels: a line spacing of 17 gives 61.
    m_question->setFixedHeight(QFontMetrics(m_question->font()).lineSpacing() * 3 + 10);
    m_question->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    questionLayout->addWidget(m_question);

    column->addSpacing(12);
    QWidget* optionsCard = nullptr;
    QVBoxLayout* optionsLayout = addCard(column, QStringLiteral("Antwortoptionen"), form, &optionsCard);
    // The option rows get a box and layout of their own, so rebuild can empty it without touching
    // the add button and the hint below.
    m_optionsBox = new QWidget(optionsCard);
    m_optionRows = new QVBoxLayout(m_optionsBox);
    m_optionRows->setContentsMargins(0, 0, 0, 0);
    m_optionRows->setSpacing(6);
    optionsLayout->addWidget(m_optionsBox);
    m_addOption = new QPushButton(Icons::icon(QStringLiteral("plus.circle.fill"), AppTheme::accent()),
                                  QStringLiteral("Option hinzufügen"), optionsCard);
    m_addOption->setFlat(true);
    optionsLayout->addWidget(m_addOption, 0, Qt::AlignLeft);
    optionsLayout->addWidget(makeLabel(QStringLiteral("Bis zu 10 Antworten"), Typography::font(TextStyle::Caption),
                                       TextRole::Secondary, optionsCard));

    column->addSpacing(12);
    QWidget* settingsCard = nullptr;
    QVBoxLayout* settingsLayout = addCard(column, QStringLiteral("Einstellungen"), form, &settingsCard);
    m_multiple = new QCheckBox(QStringLiteral("Mehrere Antworten erlauben"), settingsCard);
    m_hasEnd = new QCheckBox(QStringLiteral("Mit Endzeit"), settingsCard);
    // Wraps label and time field so that both are shown or hidden as one.
    m_endBox = new QWidget(settingsCard);
    auto* endRow = new QHBoxLayout(m_endBox);
    endRow->setContentsMargins(0, 0, 0, 0);
    m_endsAt = new QDateTimeEdit(endsAt, m_endBox);
    m_endsAt->setDisplayFormat(QStringLiteral("dd.MM.yyyy, HH:mm"));
    m_endsAt->setCalendarPopup(true);
    if (m_behaviour.boundEndOnOpen)
        m_endsAt->setMinimumDateTime(QDateTime::currentDateTime());
    endRow->addWidget(makeLabel(QStringLiteral("Läuft ab am"), Typography::font(TextStyle::Body), TextRole::Primary,
                                m_endBox));
    endRow->addStretch();
    endRow->addWidget(m_endsAt);
    settingsLayout->addWidget(m_multiple);
    settingsLayout->addWidget(m_hasEnd);
    settingsLayout->addWidget(m_endBox);
    m_endBox->setVisible(false);
    // Takes up spare height, so the cards stay at the top of a tall sheet.
    column->addStretch();
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
}

// The question is set only when it differs, because setPlainText resets the cursor and the undo
// history, which adding an option should not disturb.
void PollEditor::rebuild()
{
    // The sheet shows what its state holds, also a question set before it opened.
    if (m_question->toPlainText() != *m_state.question)
        m_question->setPlainText(*m_state.question);
    m_multiple->setChecked(*m_state.allowMultipleAnswers);
    m_hasEnd->setChecked(*m_state.hasEndDate);
    // Needed besides setChecked, which emits toggled only when the value changes.
    m_endBox->setVisible(*m_state.hasEndDate);
    // takeAt hands over the layout item, which must be deleted separately from its widget. The
    // widget goes through deleteLater because rebuild can run inside the click of a button in that
    // very row.
    while (QLayoutItem* item = m_optionRows->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QStringList texts = m_state.optionTexts();
    for (int i = 0; i < texts.size(); ++i)
        m_optionRows->addWidget(optionRow(i, texts.size(), texts[i]));
    refresh();
}

// The handlers capture the index as it is now, so a change of order or count must be followed by
// rebuild: after removing option 1 of 0 to 2, the old row 2 would still write to index 2.
QWidget* PollEditor::optionRow(int index, int count, const QString& text)
{
    auto* row = new QWidget(m_optionsBox);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(text, row);
    field->setPlaceholderText(m_state.placeholder(index));
    layout->addWidget(field, 1);
    // textEdited fires for the user's typing only. The row is kept and just refreshed, so the
    // field keeps its focus and cursor.
    connect(field, &QLineEdit::textEdited, this, [this, index](const QString& edited) {
        m_state.setOption(index, edited);
        refresh();
    });
    // moveOption may be empty; the rows then get no arrows.
    if (m_state.moveOption && m_state.canMoveOptions()) {
        // Moving up or down stands in for dragging a row.
        const auto moveButton = [this, row, layout, index](const QString& symbol, const QString& name, int step,
                                                           bool enabled) {
            auto* move = rowButton(symbol, AppTheme::textSecondary(), name, row);
            move->setToolTip(name);
            move->setEnabled(enabled);
            layout->addWidget(move);
            connect(move, &QToolButton::clicked, this, [this, index, step] {
                m_state.moveOption(index, step);
                rebuild();
            });
        };
        // The ends are blocked here: with three options, index 0 cannot go up, and index 2 cannot
        // go down because 2 + 1 is not below 3.
        moveButton(QStringLiteral("chevron.up"), QStringLiteral("Nach oben"), -1, index > 0);
        moveButton(QStringLiteral("chevron.down"), QStringLiteral("Nach unten"), 1, index + 1 < count);
    }
    // Asked once while the row is made; the rebuild after each add, move or removal brings the
    // answer up to date.
    if (m_state.canRemoveOptions()) {
        auto* remove = rowButton(QStringLiteral("minus.circle.fill"), AppTheme::system(SystemColor::Red),
                                 QStringLiteral("Option entfernen"), row);
        layout->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, index] {
            m_state.removeOption(index);
            rebuild();
        });
    }
    return row;
}

// The state alone decides what is allowed, so this has to run after the state was changed, not
// before.
void PollEditor::refresh()
{
    m_confirm->setEnabled(m_state.canSave());
    m_addOption->setEnabled(m_state.canAddOption());
}

// Reads the button itself, so it is also false while the whole sheet is disabled.
bool PollEditor::confirmEnabled() const
{
    return m_confirm->isEnabled();
}

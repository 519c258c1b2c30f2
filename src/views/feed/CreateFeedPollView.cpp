#include "views/feed/CreateFeedPollView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/DesktopLayout.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "views/components/Controls.h"

#include <QCheckBox>
#include <QDateTimeEdit>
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

} // namespace

CreateFeedPollView::CreateFeedPollView(std::function<void(const FeedPollDTO&)> onCreate, QWidget* parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
{
    setWindowTitle(QStringLiteral("Umfrage erstellen"));
    applyDesktopSheetSize(this, 640, 680);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 16, 12);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setFlat(true);
    auto* title = makeLabel(QStringLiteral("Umfrage erstellen"), Typography::font(TextStyle::Headline),
                            TextRole::Primary, this);
    title->setAlignment(Qt::AlignCenter);
    m_add = new QPushButton(QStringLiteral("Hinzufügen"), this);
    m_add->setFlat(true);
    m_add->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    cancel->setAutoDefault(false);
    m_add->setAutoDefault(false);
    bar->addWidget(cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_add);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(8);

    column->addWidget(sectionHeader(QStringLiteral("Frage"), form));
    auto* questionCard = new AppCard(form);
    auto* questionLayout = new QVBoxLayout(questionCard);
    questionLayout->setContentsMargins(14, 10, 14, 10);
    m_question = new QPlainTextEdit(questionCard);
    m_question->setPlaceholderText(QStringLiteral("Was möchtest du fragen?"));
    m_question->setFrameShape(QFrame::NoFrame);
    m_question->setTabChangesFocus(true);
    m_question->setFixedHeight(QFontMetrics(m_question->font()).lineSpacing() * 3 + 10);
    m_question->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    questionLayout->addWidget(m_question);
    column->addWidget(questionCard);

    column->addSpacing(12);
    column->addWidget(sectionHeader(QStringLiteral("Antwortoptionen"), form));
    auto* optionsCard = new AppCard(form);
    auto* optionsLayout = new QVBoxLayout(optionsCard);
    optionsLayout->setContentsMargins(14, 10, 14, 10);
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
    column->addWidget(optionsCard);

    column->addSpacing(12);
    column->addWidget(sectionHeader(QStringLiteral("Einstellungen"), form));
    auto* settingsCard = new AppCard(form);
    auto* settingsLayout = new QVBoxLayout(settingsCard);
    settingsLayout->setContentsMargins(14, 10, 14, 10);
    m_multiple = new QCheckBox(QStringLiteral("Mehrere Antworten erlauben"), settingsCard);
    m_hasEnd = new QCheckBox(QStringLiteral("Mit Endzeit"), settingsCard);
    m_endBox = new QWidget(settingsCard);
    auto* endRow = new QHBoxLayout(m_endBox);
    endRow->setContentsMargins(0, 0, 0, 0);
    m_endsAt = new QDateTimeEdit(m_state.endsAt, m_endBox);
    m_endsAt->setDisplayFormat(QStringLiteral("dd.MM.yyyy, HH:mm"));
    m_endsAt->setCalendarPopup(true);
    endRow->addWidget(makeLabel(QStringLiteral("Läuft ab am"), Typography::font(TextStyle::Body), TextRole::Primary,
                                m_endBox));
    endRow->addStretch();
    endRow->addWidget(m_endsAt);
    settingsLayout->addWidget(m_multiple);
    settingsLayout->addWidget(m_hasEnd);
    settingsLayout->addWidget(m_endBox);
    m_endBox->setVisible(false);
    column->addWidget(settingsCard);
    column->addStretch();
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &CreateFeedPollView::createPoll);
    connect(m_question, &QPlainTextEdit::textChanged, this, [this] {
        m_state.question = m_question->toPlainText();
        refresh();
    });
    connect(m_addOption, &QPushButton::clicked, this, [this] {
        m_state.addOption();
        rebuildOptions();
    });
    connect(m_multiple, &QCheckBox::toggled, this, [this](bool on) { m_state.allowMultipleAnswers = on; });
    connect(m_hasEnd, &QCheckBox::toggled, this, [this](bool on) {
        m_state.hasEndDate = on;
        // Only times from now on; the bound is taken each time.
        m_endsAt->setMinimumDateTime(QDateTime::currentDateTime());
        m_endBox->setVisible(on);
    });
    connect(m_endsAt, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& when) { m_state.endsAt = when; });
    rebuildOptions();
}

void CreateFeedPollView::rebuildOptions()
{
    if (m_question->toPlainText() != m_state.question)
        m_question->setPlainText(m_state.question);
    m_multiple->setChecked(m_state.allowMultipleAnswers);
    m_hasEnd->setChecked(m_state.hasEndDate);
    m_endBox->setVisible(m_state.hasEndDate);
    while (QLayoutItem* item = m_optionRows->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < m_state.options.size(); ++i) {
        auto* row = new QWidget(m_optionsBox);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* field = new QLineEdit(m_state.options[i], row);
        field->setPlaceholderText(CreateFeedPollState::placeholder(i));
        layout->addWidget(field, 1);
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            m_state.setOption(i, text);
            refresh();
        });
        if (m_state.canRemoveOptions()) {
            auto* remove = new QToolButton(row);
            remove->setIcon(Icons::icon(QStringLiteral("minus.circle.fill"), AppTheme::system(SystemColor::Red)));
            remove->setAutoRaise(true);
            remove->setAccessibleName(QStringLiteral("Option entfernen"));
            layout->addWidget(remove);
            connect(remove, &QToolButton::clicked, this, [this, i] {
                m_state.removeOption(i);
                rebuildOptions();
            });
        }
        m_optionRows->addWidget(row);
    }
    refresh();
}

void CreateFeedPollView::refresh()
{
    m_add->setEnabled(m_state.canSave());
    m_addOption->setEnabled(m_state.canAddOption());
}

bool CreateFeedPollView::addEnabled() const
{
    return m_add->isEnabled();
}

void CreateFeedPollView::createPoll()
{
    if (m_created)
        return;
    const std::optional<FeedPollDTO> poll = m_state.createPoll();
    if (!poll)
        return;
    m_created = true;
    if (m_onCreate)
        m_onCreate(*poll);
    accept();
}

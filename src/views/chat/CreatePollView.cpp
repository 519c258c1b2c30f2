#include "views/chat/CreatePollView.h"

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

CreatePollView::CreatePollView(std::function<void(const Poll&)> onCreate, QWidget* parent)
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
    auto* title = makeLabel(QStringLiteral("Umfrage erstellen"), Typography::font(TextStyle::Headline), TextRole::Primary,
                            this);
    title->setAlignment(Qt::AlignCenter);
    m_send = new QPushButton(QStringLiteral("Senden"), this);
    m_send->setFlat(true);
    m_send->setFont(Typography::font(TextStyle::Body, QFont::DemiBold));
    bar->addWidget(cancel);
    bar->addWidget(title, 1);
    bar->addWidget(m_send);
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
    m_add = new QPushButton(Icons::icon(QStringLiteral("plus.circle.fill"), AppTheme::accent()),
                            QStringLiteral("Option hinzufügen"), optionsCard);
    m_add->setFlat(true);
    optionsLayout->addWidget(m_add, 0, Qt::AlignLeft);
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
    auto* endRow = new QHBoxLayout;
    auto* endLabel = makeLabel(QStringLiteral("Läuft ab am"), Typography::font(TextStyle::Body), TextRole::Primary,
                               settingsCard);
    m_endsAt = new QDateTimeEdit(m_state.endsAt, settingsCard);
    m_endsAt->setDisplayFormat(QStringLiteral("dd.MM.yyyy, HH:mm"));
    m_endsAt->setCalendarPopup(true);
    m_endsAt->setMinimumDateTime(QDateTime::currentDateTime());
    endRow->addWidget(endLabel);
    endRow->addStretch();
    endRow->addWidget(m_endsAt);
    auto* endBox = new QWidget(settingsCard);
    endBox->setLayout(endRow);
    endRow->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addWidget(m_multiple);
    settingsLayout->addWidget(m_hasEnd);
    settingsLayout->addWidget(endBox);
    endBox->setVisible(false);
    column->addWidget(settingsCard);
    column->addStretch();
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_send, &QPushButton::clicked, this, &CreatePollView::createPoll);
    connect(m_question, &QPlainTextEdit::textChanged, this, [this] {
        m_state.question = m_question->toPlainText();
        refresh();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        m_state.addOption();
        rebuildOptions();
    });
    connect(m_multiple, &QCheckBox::toggled, this, [this](bool on) { m_state.allowMultipleAnswers = on; });
    connect(m_hasEnd, &QCheckBox::toggled, this, [this, endBox](bool on) {
        m_state.hasEndDate = on;
        m_endsAt->setMinimumDateTime(QDateTime::currentDateTime());
        endBox->setVisible(on);
    });
    connect(m_endsAt, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& when) { m_state.endsAt = when; });
    rebuildOptions();
}

void CreatePollView::rebuildOptions()
{
    while (QLayoutItem* item = m_optionRows->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (int i = 0; i < m_state.options.size(); ++i) {
        auto* row = new QWidget(m_optionsBox);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* field = new QLineEdit(m_state.options[i].text, row);
        field->setPlaceholderText(CreatePollState::placeholder(i));
        layout->addWidget(field, 1);
        const QString id = m_state.options[i].id;
        connect(field, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            for (PollOption& option : m_state.options) {
                if (option.id == id)
                    option.text = text;
            }
            refresh();
        });
        if (m_state.canMoveOptions()) {
            // Moving up or down stands in for dragging a row.
            const auto moveButton = [this, row, layout, id](const QString& symbol, const QString& name, int step,
                                                            bool enabled) {
                auto* move = new QToolButton(row);
                move->setIcon(Icons::icon(symbol, AppTheme::textSecondary()));
                move->setAutoRaise(true);
                move->setAccessibleName(name);
                move->setToolTip(name);
                move->setEnabled(enabled);
                layout->addWidget(move);
                connect(move, &QToolButton::clicked, this, [this, id, step] {
                    for (int k = 0; k < m_state.options.size(); ++k) {
                        if (m_state.options[k].id == id) {
                            m_state.moveOption(k, step < 0 ? k - 1 : k + 2);
                            break;
                        }
                    }
                    rebuildOptions();
                });
            };
            moveButton(QStringLiteral("chevron.up"), QStringLiteral("Nach oben"), -1, i > 0);
            moveButton(QStringLiteral("chevron.down"), QStringLiteral("Nach unten"), 1, i + 1 < m_state.options.size());
        }
        if (m_state.canRemoveOptions()) {
            auto* remove = new QToolButton(row);
            remove->setIcon(Icons::icon(QStringLiteral("minus.circle.fill"), AppTheme::system(SystemColor::Red)));
            remove->setAutoRaise(true);
            remove->setAccessibleName(QStringLiteral("Option entfernen"));
            layout->addWidget(remove);
            connect(remove, &QToolButton::clicked, this, [this, id] {
                for (int k = 0; k < m_state.options.size(); ++k) {
                    if (m_state.options[k].id == id) {
                        m_state.removeOption(k);
                        break;
                    }
                }
                rebuildOptions();
            });
        }
        m_optionRows->addWidget(row);
    }
    refresh();
}

void CreatePollView::refresh()
{
    m_send->setEnabled(m_state.canSave());
    m_add->setEnabled(m_state.canAddOption());
}

bool CreatePollView::sendEnabled() const
{
    return m_send->isEnabled();
}

void CreatePollView::createPoll()
{
    const std::optional<Poll> poll = m_state.createPoll();
    if (!poll)
        return;
    if (m_onCreate)
        m_onCreate(*poll);
    accept();
}

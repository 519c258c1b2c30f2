/*
 * Lets a member pick an emoji or rearrange the quick ones, with ReactionPickerState making the
 * decisions. Slot taps, palette taps, the typed emoji and the mode button are passed to the state;
 * its changed signal runs refresh, which writes texts, marks and enabled states back to the
 * widgets. The same buttons serve both modes, since what a tap means is settled in the state.
 * Closing is passed on as closeRequested, both from the done button and from the state.
 */
#include "views/chat/ReactionPickerView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "views/chat/ChatSheetChrome.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The selection callback moves into the state; the widget never calls it itself.
ReactionPickerView::ReactionPickerView(const QString& userId, std::function<void(const QString&)> onSelect,
                                       QWidget* parent)
    : QWidget(parent)
    , m_state(userId, std::move(onSelect))
{
    auto* outer = ChatSheetChrome::column(this);
    auto* done = new QPushButton(QStringLiteral("Fertig"));
    done->setFlat(true);
    connect(done, &QPushButton::clicked, this, &ReactionPickerView::closeRequested);
    m_title = new QLabel;
    m_title->setFont(Typography::font(TextStyle::Headline));
    m_toggle = new QPushButton;
    m_toggle->setFlat(true);
    connect(m_toggle, &QPushButton::clicked, &m_state, &ReactionPickerState::toggleMode);
    const QString accentStyle = QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; }")
                                    .arg(AppTheme::accent().name());
    done->setStyleSheet(accentStyle);
    m_toggle->setStyleSheet(accentStyle);
    ChatSheetChrome::addTitleBar(outer, done, m_title, m_toggle);
    auto* col = ChatSheetChrome::addScrollColumn(outer, QMargins(20, 20, 20, 20), 22);
    m_heading = new QLabel;
    m_heading->setFont(Typography::font(TextStyle::Headline));
    col->addWidget(m_heading);
    auto* slotRow = new QHBoxLayout;
    slotRow->setSpacing(0);
    QFont emojiFont = Typography::systemFont(28);
    // The index is captured by value and handed to tapSlot, so slots count from 0 to 5. Texts are
    // left blank until refresh fills them from the shortcuts.
    for (int i = 0; i < 6; ++i) {
        auto* b = new QPushButton;
        b->setFont(emojiFont);
        b->setFixedHeight(48);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [this, i] { m_state.tapSlot(i); });
        m_slots.append(b);
        slotRow->addWidget(b);
    }
    col->addLayout(slotRow);
    m_hint = new QLabel(QStringLiteral("Wähle oben einen Platz und darunter das neue Emoji. Deine Auswahl wird auf "
                                       "diesem Gerät gespeichert."));
    m_hint->setWordWrap(true);
    m_hint->setFont(Typography::font(TextStyle::Footnote));
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary().name()));
    col->addWidget(m_hint);
    auto* customBox = new QWidget;
    customBox->setObjectName(QStringLiteral("customEmojiRow"));
    // The selector keeps the background and rounding on the box; without it the field and the
    // button inside would take them on too.
    customBox->setStyleSheet(QStringLiteral("#customEmojiRow { background: %1; border-radius: 12px; }")
                                 .arg(AppTheme::surface().name()));
    auto* customRow = new QHBoxLayout(customBox);
    customRow->setContentsMargins(12, 12, 12, 12);
    m_field = new QLineEdit;
    m_field->setPlaceholderText(QStringLiteral("Eigenes Emoji eingeben"));
    // textChanged also fires when refresh sets the text, so the state hears its own value back.
    // The comparison in refresh ends that loop.
    connect(m_field, &QLineEdit::textChanged, &m_state, &ReactionPickerState::setCustomEmoji);
    m_customButton = new QPushButton;
    m_customButton->setFlat(true);
    m_customButton->setStyleSheet(accentStyle);
    connect(m_customButton, &QPushButton::clicked, &m_state, &ReactionPickerState::chooseCustom);
    customRow->addWidget(m_field, 1);
    customRow->addWidget(m_customButton);
    col->addWidget(customBox);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    const QStringList palette = ReactionPickerState::choices();
    for (int i = 0; i < palette.size(); ++i) {
        auto* b = new QPushButton(palette[i]);
        b->setFont(emojiFont);
        b->setFlat(true);
        b->setFixedHeight(48);
        b->setAccessibleName(palette[i]);
        // Captures a copy of the emoji, because the palette list is gone once the constructor
        // returns.
        connect(b, &QPushButton::clicked, this, [this, e = palette[i]] { m_state.choose(e); });
        // Six to a row, under the six slots: emoji 7 lands in row 7 / 6 = 1, column 7 % 6 = 1.
        grid->addWidget(b, i / 6, i % 6);
    }
    col->addLayout(grid);
    col->addStretch();

    connect(&m_state, &ReactionPickerState::changed, this, &ReactionPickerView::refresh);
    connect(&m_state, &ReactionPickerState::closeRequested, this, &ReactionPickerView::closeRequested);
    // Needs all the widgets above, so it stays at the end.
    refresh();
}

void ReactionPickerView::refresh()
{
    m_title->setText(m_state.title());
    m_heading->setText(m_state.heading());
    m_toggle->setText(m_state.toggleLabel());
    m_hint->setVisible(m_state.configuring());
    const QStringList shortcuts = m_state.shortcuts();
    const QString accent = AppTheme::accent().name();
    for (int i = 0; i < m_slots.size(); ++i) {
        // value(i) gives an empty string past the end, so with four shortcuts the last two slots
        // are blank and nothing is read out of range.
        m_slots[i]->setText(shortcuts.value(i));
        m_slots[i]->setAccessibleName(QStringLiteral("Platz %1: %2").arg(i + 1).arg(shortcuts.value(i)));
        // A slot is highlighted only while configuring; outside that mode the state's slot number
        // is ignored. The other slots get the plain style explicitly, which removes an earlier
        // mark.
        const bool marked = m_state.configuring() && m_state.slot() == i;
        m_slots[i]->setStyleSheet(marked ? QStringLiteral("QPushButton { background: %1; border: 1px solid %2; "
                                                          "border-radius: 12px; }")
                                               .arg(AppTheme::withOpacity(AppTheme::accent(), 0.18).name(QColor::HexArgb), accent)
                                         : QStringLiteral("QPushButton { background: transparent; border: none; }"));
    }
    // Writes only when the texts differ, for instance after the state has cleared the emoji. While
    // someone types they are equal, so the cursor is not thrown to the end at each key.
    if (m_field->text() != m_state.customEmoji())
        m_field->setText(m_state.customEmoji());
    m_customButton->setText(m_state.customButtonLabel());
    m_customButton->setEnabled(m_state.customButtonEnabled());
}

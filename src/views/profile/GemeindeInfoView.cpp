/*
 * Shows the details of one congregation as a scrolling page with a name on top and titled sections
 * below. The header is built once, while the sections are thrown away and created anew by
 * rebuild() whenever the GemeindeInfoState signals a change. Loading starts when the page is
 * shown, so the first rebuild() in the constructor works with what the state holds before that.
 * The page does not close itself but emits closeRequested.
 */
#include "views/profile/GemeindeInfoView.h"

#include "core/theme/ActionText.h"
#include "core/theme/AppTheme.h"
#include "core/theme/Icons.h"
#include "core/theme/Typography.h"
#include "core/utilities/LinkOpener.h"
#include "views/components/Controls.h"
#include "views/profile/ProfileWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

GemeindeInfoView::GemeindeInfoView(const QString& churchId, docdb::Database* db, QWidget* parent)
    : QWidget(parent)
    , m_state(new GemeindeInfoState(churchId, db, this))
{
    setWindowTitle(QStringLiteral("Gemeinde Info"));
    setProperty("ownNavigationBar", true); // the menu adds no bar above its own
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* close = ProfileUi::textButton(QStringLiteral("Schließen"), Typography::font(TextStyle::Body),
                                        [] { return AppTheme::accent(); });
    connect(close, &QPushButton::clicked, this, &GemeindeInfoView::closeRequested);
    outer->addWidget(ProfileUi::navigationBar(QStringLiteral("Gemeinde Info"), nullptr, close));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 20, 0, 24);
    column->setSpacing(24);
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    m_name = makeLabel(QString(), Typography::font(TextStyle::LargeTitle, QFont::Bold));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    header->addWidget(m_name);
    auto* about = makeLabel(QStringLiteral("Über deine Gemeinde"), Typography::font(TextStyle::Body),
                            TextRole::Secondary);
    about->setAlignment(Qt::AlignCenter);
    header->addWidget(about);
    column->addLayout(header);
    column->addWidget(ProfileUi::divider());
    // Stays empty here and is filled by rebuild(). As a layout of its own, it lets the sections
    // change while the header above and the stretch below stay in place.
    m_sections = new QVBoxLayout;
    m_sections->setSpacing(24);
    column->addLayout(m_sections);
    column->addStretch(1);
    outer->addWidget(ProfileUi::scrollPage(content), 1);

    connect(m_state, &GemeindeInfoState::changed, this, &GemeindeInfoView::rebuild);
    rebuild();
}

// Each showing asks the state to load again; the result arrives through the changed signal and
// rebuild().
void GemeindeInfoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->loadChurchInfo();
}

// The titles in display order as of the last rebuild(), without the dividers.
QStringList GemeindeInfoView::sectionTitles() const
{
    return m_titles;
}

namespace {

// Wraps long values and lets the user select them with the mouse, for example to copy a phone
// number.
QLabel* valueLabel(const QString& value, TextRole role)
{
    QLabel* label = makeLabel(value, Typography::font(TextStyle::Body), role);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* symbolRow(const QString& symbol, const QString& value)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, AppTheme::primary(), 16, icon->devicePixelRatioF()));
    layout->addWidget(icon);
    // The stretch gives the text all the width that the icon leaves, so long values wrap beside
    // the icon.
    layout->addWidget(valueLabel(value, TextRole::Secondary), 1);
    return row;
}

} // namespace

// Deletes the old sections and builds those the state has data for. The deletion is immediate and
// includes the link button, so this must not run from within that button's own click handler.
void GemeindeInfoView::rebuild()
{
    const GemeindeInfo& info = m_state->info();
    m_name->setText(info.churchName);
    // Deleting a widget also takes it out of m_sections and deletes the labels inside it. The list
    // has to be cleared right after, as its pointers are dangling now.
    qDeleteAll(m_shown);
    m_shown.clear();
    m_titles.clear();

    // Adds an empty section with its title and returns the layout for the caller to fill. The
    // divider can go in before the rows because these land inside the section's widget, above the
    // line. With an address and a website, m_titles holds two entries and m_shown four, since the
    // dividers must be deleted next time as well.
    const auto section = [this](const QString& title, bool dividerAfter) {
        auto* widget = new QWidget;
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->setSpacing(8);
        layout->addWidget(makeLabel(title, Typography::font(TextStyle::Body, QFont::DemiBold)));
        m_sections->addWidget(widget);
        m_shown << widget;
        m_titles << title;
        if (dividerAfter) {
            QWidget* line = ProfileUi::divider();
            m_sections->addWidget(line);
            m_shown << line;
        }
        return layout;
    };
    if (info.showsAddress()) {
        QVBoxLayout* layout = section(QStringLiteral("Adresse"), true);
        // Both parts are tested on their own, so a missing address leaves no blank line above the
        // city.
        if (!info.address.isEmpty())
            layout->addWidget(valueLabel(info.address, TextRole::Secondary));
        if (!info.city.isEmpty())
            layout->addWidget(valueLabel(info.city, TextRole::Secondary));
    }
    if (info.showsContact()) {
        QVBoxLayout* layout = section(QStringLiteral("Kontakt"), true);
        if (!info.phoneNumber.isEmpty())
            layout->addWidget(symbolRow(QStringLiteral("phone.fill"), info.phoneNumber));
        if (!info.contactEmail.isEmpty())
            layout->addWidget(symbolRow(QStringLiteral("envelope.fill"), info.contactEmail));
    }
    if (info.showsWebsite()) {
        QVBoxLayout* layout = section(QStringLiteral("Website"), true);
        // Only a text that yields a link becomes a button; otherwise the else branch shows it as
        // plain text, so the entry is still readable.
        if (const auto link = GemeindeInfo::websiteLink(info.website)) {
            // A push button takes "&" in its text as a shortcut marker, and web addresses may
            // contain one. The accessible name below gets the unescaped text.
            auto* button = new QPushButton(ActionText::escaped(info.website));
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setFont(Typography::font(TextStyle::Body));
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                                 " text-align: left; padding: 0; }")
                                      .arg(AppTheme::primary().name()));
            button->setAccessibleName(info.website);
            // The lambda keeps its own copy of the address because link ends with this block, long
            // before a click.
            connect(button, &QPushButton::clicked, this, [url = *link] { LinkOpener::open(url); });
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(button);
            auto* symbol = new QLabel;
            symbol->setPixmap(Icons::pixmap(QStringLiteral("arrow.up.right.square"), AppTheme::primary(), 14,
                                            symbol->devicePixelRatioF()));
            row->addWidget(symbol);
            row->addStretch();
            layout->addLayout(row);
        } else {
            layout->addWidget(valueLabel(info.website, TextRole::Secondary));
        }
    }
    if (info.showsGeneralInfo()) {
        // The last section, so no divider follows it.
        QVBoxLayout* layout = section(QStringLiteral("Allgemeine Infos"), false);
        layout->addWidget(valueLabel(info.generalInfo, TextRole::Secondary));
    }
}

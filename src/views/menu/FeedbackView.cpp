/*
 * Shows a FeedbackForm as a scrolling column of inputs above a fixed footer with the send button.
 * The form holds the values: inputs go to its setters, and its changed signal comes back through
 * bind to the two editors and through refresh to the other widgets. Both ways end without a loop,
 * because an editor is rewritten only when its text differs, with its signals blocked. The
 * constructor builds the widgets first, connects them next and calls refresh last.
 */
#include "views/menu/FeedbackView.h"

#include "core/theme/AppTheme.h"
#include "core/theme/Typography.h"
#include "core/utilities/MacWindowCommands.h"
#include "views/menu/WrappedLabel.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QPlainTextEdit* editor(const QString& accessibleName, int minimumHeight)
{
    auto* edit = new QPlainTextEdit;
    // The visible heading is a separate label with no link to the editor, so a screen reader needs
    // the name here.
    edit->setAccessibleName(accessibleName);
    edit->setMinimumHeight(minimumHeight);
    // Tab moves on to the next field; otherwise it would insert a tab character and hold keyboard
    // users in the editor.
    edit->setTabChangesFocus(true);
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px; }")
                            .arg(AppTheme::separator().name()));
    return edit;
}

// Keeps an editor and a form field in step: typing goes to the form, and
// the form's (possibly cut) text comes back to the editor.
void bind(QPlainTextEdit* edit, FeedbackForm* form, void (FeedbackForm::*setter)(const QString&),
          const QString& (FeedbackForm::*getter)() const)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, form, [=] {
        (form->*setter)(edit->toPlainText());
        // The setter may keep less than was typed. If it kept five characters, "abcdef" would be
        // stored as "abcde" and the editor set back to that. Equal texts are left alone, since
        // setPlainText also drops the cursor position and the undo history.
        if (edit->toPlainText() != (form->*getter)()) {
            // Without the blocker, setPlainText would emit textChanged and enter this lambda
            // again.
            const QSignalBlocker block(edit);
            edit->setPlainText((form->*getter)());
            // setPlainText leaves the cursor at the start, where further typing would land in
            // front of the text.
            edit->moveCursor(QTextCursor::End);
        }
    });
    // Covers changes that did not come from typing in this editor. The signal also arrives when
    // another field changes, and the comparison then leaves this one untouched.
    QObject::connect(form, &FeedbackForm::changed, edit, [=] {
        if (edit->toPlainText() != (form->*getter)()) {
            const QSignalBlocker block(edit);
            edit->setPlainText((form->*getter)());
        }
    });
}

} // namespace

// `supportContact` is used for the notice text alone; sending is left entirely to m_form, which
// the view owns as its child.
FeedbackView::FeedbackView(FeedbackForm::Environment environment, const QString& supportContact, QWidget* parent)
    : QWidget(parent)
    , m_form(new FeedbackForm(std::move(environment), this))
{
    setWindowTitle(QStringLiteral("Feedback"));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    fillWithThemedBackground(this);

    // The inputs all sit in this one widget, so refresh can lock them with a single call while the
    // footer stays outside and keeps its status readable.
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    scroll->setWidget(m_column);
    scroll->viewport()->setAutoFillBackground(false);

    column->addWidget(wrappedLabel(
        QStringLiteral("Was können wir verbessern? Melde einen Fehler oder teile deine Idee mit uns."),
        TextStyle::Body, TextRole::Secondary));

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(wrappedLabel(QStringLiteral("Art des Feedbacks"), TextStyle::Body, TextRole::Primary));
    m_category = new QComboBox;
    // Filling an empty box selects its first entry and emits currentTextChanged. The connection to
    // setCategory is made further down, so this does not overwrite the form's category.
    m_category->addItems(FeedbackForm::categories);
    m_category->setAccessibleName(QStringLiteral("Art des Feedbacks"));
    pickerRow->addWidget(m_category);
    pickerRow->addStretch();
    column->addLayout(pickerRow);

    column->addWidget(wrappedLabel(QStringLiteral("Deine Nachricht"), TextStyle::Headline, TextRole::Primary));
    m_messageEdit = editor(QStringLiteral("Deine Nachricht"), 160);
    column->addWidget(m_messageEdit);
    m_counter = wrappedLabel({}, TextStyle::Caption, TextRole::Secondary);
    column->addWidget(m_counter);

    // Wrapping heading, hint and editor lets refresh hide them together; hiding alone does not
    // clear the text.
    m_stepsBlock = new QWidget;
    auto* steps = new QVBoxLayout(m_stepsBlock);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(20);
    steps->addWidget(wrappedLabel(QStringLiteral("Schritte zum Nachvollziehen (optional)"), TextStyle::Headline,
                               TextRole::Primary));
    steps->addWidget(wrappedLabel(
        QStringLiteral("Wo tritt der Fehler auf? Was hast du erwartet und was ist passiert?"), TextStyle::Caption,
        TextRole::Secondary));
    m_stepsEdit = editor(QStringLiteral("Schritte zum Nachvollziehen"), 100);
    steps->addWidget(m_stepsEdit);
    column->addWidget(m_stepsBlock);

    column->addWidget(wrappedLabel(
        QStringLiteral("Dein Feedback wird direkt über Vantorell an ") + supportContact
            + QStringLiteral(" gesendet. Enthalten sind deine Nachricht sowie die App- und Systemversion. "
                             "Du brauchst kein Mailprogramm. Bitte keine Passwörter oder vertraulichen Daten "
                             "eingeben."),
        TextStyle::Caption, TextRole::Secondary));

    column->addStretch();

    // The send button and the status stay below the scrolling form, so the
    // button shows however small the window is.
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("feedbackFooter"));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(24, 12, 24, 16);
    footerLayout->setSpacing(8);
    m_send = new QPushButton;
    m_send->setDefault(true);
    m_send->setProperty("primary", true);
    footerLayout->addWidget(m_send, 0, Qt::AlignLeft);
    m_status = wrappedLabel({}, TextStyle::Callout, TextRole::Secondary);
    footerLayout->addWidget(m_status);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame { border: none; background: %1; }").arg(AppTheme::separator().name()));
    // Goes into the outer layout after the scroll area, so the line and the footer do not scroll
    // with the form.
    outer->addWidget(rule);
    outer->addWidget(footer);

    connect(m_category, &QComboBox::currentTextChanged, m_form, &FeedbackForm::setCategory);
    bind(m_messageEdit, m_form, &FeedbackForm::setMessage, &FeedbackForm::message);
    bind(m_stepsEdit, m_form, &FeedbackForm::setSteps, &FeedbackForm::steps);
    connect(m_send, &QPushButton::clicked, m_form, &FeedbackForm::sendFeedback);
    connect(m_form, &FeedbackForm::changed, this, &FeedbackView::refresh);
    // Nothing has been signalled yet, so this call gives the button its caption and selects the
    // form's category.
    refresh();
}

void FeedbackView::refresh()
{
    // Setting the text that is already selected emits nothing, which ends the round from box to
    // form and back.
    m_category->setCurrentText(m_form->category());
    m_counter->setText(m_form->counterText());
    m_stepsBlock->setVisible(m_form->stepsShown());
    m_send->setText(m_form->sending() ? QStringLiteral("Wird gesendet …") : QStringLiteral("Feedback senden"));
    // Sending needs a valid form and no transfer under way, so a second click cannot start another
    // one.
    m_send->setEnabled(m_form->valid() && !m_form->sending());
    // Inputs are locked during the transfer, so the message cannot be edited while it is on its
    // way.
    m_column->setEnabled(!m_form->sending());
    m_status->setText(m_form->status());
    // A hidden label takes no room in the layout, so an empty status leaves no gap under the
    // button.
    m_status->setVisible(!m_form->status().isEmpty());
}

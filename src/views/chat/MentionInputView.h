#pragma once

// The chat composer: a text field that grows from one to five lines, a round
// send button, and above them the list of members while an "@" mention is
// being typed. The text belongs to the caller; the composer only reports it.

#include "viewmodels/chat/ChatRoomTypes.h"
#include "viewmodels/chat/MentionComposerState.h"

#include <QWidget>

#include <functional>

class QListView;
class QPlainTextEdit;
class QStandardItemModel;
class QToolButton;
class ChatGlassFrame;

class MentionInputView : public QWidget {
    Q_OBJECT
public:
    MentionInputView(QString placeholder, QWidget* parent = nullptr);

    QString text() const;
    // Replaces the text (no change signal when it is the same).
    void setText(const QString& text);
    void setMembers(const QList<MentionMember>& members);
    void setReduceTransparency(bool on);
    // Takes the keyboard focus.
    void requestFocus();
    bool isPickerShown() const;
    bool canSend() const;
    // Chooses a member as a click on the list would.
    void chooseMember(int row);
    // Static form of the id extraction, as the composer's owners use it.
    static QStringList extractMentionedUserIds(const QString& text, const QMap<QString, QString>& memberNames);

signals:
    void textEdited(const QString& text);
    void sendRequested();
    void focusChanged(bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textChanged();
    void refreshPicker();
    void refreshHeight();
    void refreshSendButton();

    MentionComposerState m_state;
    QList<MentionMember> m_members;
    QList<MentionMember> m_offered;
    QPlainTextEdit* m_field;
    ChatGlassFrame* m_fieldFrame;
    ChatGlassFrame* m_sendFrame;
    QToolButton* m_send;
    QWidget* m_pickerFrame;
    QListView* m_picker;
    QStandardItemModel* m_pickerModel;
    bool m_settingText = false;
};

#pragma once

#include <QLabel>
#include <QMap>
#include <QString>

#include <optional>

// The text of one chat message with web links, e-mail and postal addresses
// as links and "@" mentions highlighted. Inside a bubble it draws no
// background or padding of its own; standalone it sits on a rounded fill
// (the accent for own messages). Tapped links open outside the app, for http,
// https, mailto and tel only.
class LinkDetectingMentionText : public QLabel {
    Q_OBJECT
public:
    LinkDetectingMentionText(const QString& text, const std::optional<QMap<QString, QString>>& memberNames,
                             bool isCurrentUser, bool embeddedInBubble, QWidget* parent = nullptr);

    const QString& messageText() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    QString m_text;
    bool m_isCurrentUser;
    bool m_embedded;
};

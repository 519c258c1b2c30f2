#pragma once

#include "models/Post.h"
#include "platform/docdb/Client.h"

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

// State of a feed screen: its posts, whether an upload runs and the last
// error text. Removes its feed listener when it goes away.
class FeedViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Post> posts READ posts WRITE setPosts NOTIFY postsChanged)
    Q_PROPERTY(bool isUploading READ isUploading WRITE setUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
public:
    using QObject::QObject;
    ~FeedViewModel() override { feedListener.remove(); }

    QList<Post> posts() const { return m_posts; }
    void setPosts(const QList<Post>& posts)
    {
        m_posts = posts;
        emit postsChanged();
    }
    bool isUploading() const { return m_isUploading; }
    void setUploading(bool uploading)
    {
        if (std::exchange(m_isUploading, uploading) != uploading)
            emit isUploadingChanged();
    }
    // Empty when there is none.
    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString& message)
    {
        if (std::exchange(m_errorMessage, message) != message)
            emit errorMessageChanged();
    }

    docdb::ListenerRegistration feedListener;

signals:
    void postsChanged();
    void isUploadingChanged();
    void errorMessageChanged();

private:
    QList<Post> m_posts;
    bool m_isUploading = false;
    QString m_errorMessage;
};

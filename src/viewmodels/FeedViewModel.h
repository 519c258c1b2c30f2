#pragma once

#include "models/Post.h"
#include "platform/docdb/Client.h"

#include <QList>
#include <QObject>
#include <QString>

// State of a feed screen: its posts, whether an upload runs and the last
// error text. Removes its feed listener when it goes away.
class FeedViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FeedViewModel() override { feedListener.remove(); }

    QList<Post> posts;
    bool isUploading = false;
    QString errorMessage;
    docdb::ListenerRegistration feedListener;
};

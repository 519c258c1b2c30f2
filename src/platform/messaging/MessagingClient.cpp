/*
 * Ties one app instance to the messaging engine and turns what the engine delivers into a
 * notification and a signal. The constructor trades the stored token for the one the engine
 * accepts; subscriptions and the destructor then use that token. Engine pushes and subscription
 * results come back through the event loop.
 */
#include "platform/messaging/MessagingClient.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

namespace messaging {

MessagingClient::MessagingClient(std::shared_ptr<MessagingEngine> engine, Options options, QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_presenter(options.presenter ? std::move(options.presenter) : NotificationPresenter::createDefault())
{
    QFile stored(options.tokenPath);
    const QString previous =
        stored.open(QIODevice::ReadOnly) ? QString::fromLatin1(stored.read(256)).trimmed() : QString();
    QPointer<MessagingClient> self(this);
    // The engine calls this on the sending thread, so the push is queued to the thread the client
    // lives on.
    m_token = m_engine->registerDevice(previous, [self](const Push& push) {
        QMetaObject::invokeMethod(
            self.data(), [self, push] { if (self) self->deliver(push); }, Qt::QueuedConnection);
    });
    if (m_token != previous && !options.tokenPath.isEmpty()) {
        QSaveFile file(options.tokenPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_token.toLatin1()) < 0 || !file.commit())
            qInfo() << "⚠️ Das Push-Token konnte nicht gespeichert werden.";
    }
    // Deferred so that the creator can connect to the signal first.
    QTimer::singleShot(0, this, [this] { emit tokenReceived(m_token); });
}

MessagingClient::~MessagingClient()
{
    m_engine->disconnectDevice(m_token);
}

void MessagingClient::subscribe(const QString& topic, std::function<void(const QString&)> completion)
{
    changeSubscription(true, topic, std::move(completion));
}

void MessagingClient::unsubscribe(const QString& topic, std::function<void(const QString&)> completion)
{
    changeSubscription(false, topic, std::move(completion));
}

void MessagingClient::changeSubscription(bool subscribe, const QString& topic,
                                         std::function<void(const QString&)> completion)
{
    const bool done = subscribe ? m_engine->subscribe(m_token, topic) : m_engine->unsubscribe(m_token, topic);
    // The result is known by now, but the completion runs after the caller has returned, and not
    // at all if the client is destroyed before that.
    QTimer::singleShot(0, this, [done, completion] {
        if (completion)
            completion(done ? QString() : QStringLiteral("Das Thema ist ungültig."));
    });
}

void MessagingClient::deliver(const Push& push)
{
    // A push with neither title nor body shows nothing but still reaches pushReceived.
    if (!push.title.isEmpty() || !push.body.isEmpty())
        m_presenter->show(push.title, push.body);
    emit pushReceived(push.data.toVariantMap());
}

} // namespace messaging

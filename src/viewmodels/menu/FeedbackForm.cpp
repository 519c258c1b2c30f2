#include "viewmodels/menu/FeedbackForm.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace {

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

const QString connectionFailure = QStringLiteral(
    "Dein Feedback konnte nicht übermittelt werden. Dein Text bleibt erhalten. "
    "Bitte prüfe die Verbindung und versuche es erneut.");

} // namespace

FeedbackForm::FeedbackForm(Environment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_pendingId(newRequestId())
{
}

int FeedbackForm::characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString FeedbackForm::truncated(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) > 0) {
        if (++count == limit)
            return text.left(position);
    }
    return text;
}

void FeedbackForm::setCategory(const QString& category)
{
    if (category == m_category || !categories.contains(category))
        return;
    m_category = category;
    emit changed();
}

void FeedbackForm::setMessage(const QString& message)
{
    const QString cut = truncated(message, messageLimit);
    if (cut == m_message)
        return;
    m_message = cut;
    emit changed();
}

void FeedbackForm::setSteps(const QString& steps)
{
    const QString cut = truncated(steps, stepsLimit);
    if (cut == m_steps)
        return;
    m_steps = cut;
    emit changed();
}

bool FeedbackForm::valid() const
{
    return !m_message.trimmed().isEmpty();
}

QString FeedbackForm::counterText() const
{
    return QString::number(characterCount(m_message)) + QStringLiteral("/1500 Zeichen");
}

void FeedbackForm::finish(const QString& status)
{
    m_status = status;
    m_sending = false;
    emit changed();
}

void FeedbackForm::fail()
{
    finish(connectionFailure);
}

void FeedbackForm::sendFeedback()
{
    if (!valid() || m_sending)
        return;
    m_sending = true;
    m_status.clear();
    emit changed();

    if (!m_env.isSignedIn || !m_env.isSignedIn()) {
        finish(QStringLiteral("Bitte melde dich erneut an."));
        return;
    }

    QJsonObject payload{
        {QStringLiteral("category"), m_category},
        {QStringLiteral("message"), m_message.trimmed()},
        {QStringLiteral("steps"), stepsShown() ? m_steps.trimmed() : QString()},
        {QStringLiteral("platform"), QStringLiteral("Linux")},
        {QStringLiteral("version"), m_env.version.isEmpty() ? QStringLiteral("0") : m_env.version},
        {QStringLiteral("build"), m_env.build.isEmpty() ? QStringLiteral("0") : m_env.build},
        {QStringLiteral("system"), m_env.system},
    };
    // QJsonObject keeps its keys sorted, so these bytes are the fingerprint
    // of the payload.
    const QByteArray fingerprint = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    if (m_pendingPayload != fingerprint) {
        m_pendingId = newRequestId();
        m_pendingPayload = fingerprint;
    }
    payload.insert(QStringLiteral("requestId"), m_pendingId);

    if (!m_env.fetchIdToken || !m_env.post) {
        fail();
        return;
    }
    QPointer<FeedbackForm> self(this);
    m_env.fetchIdToken([self, payload](std::optional<QString> token) {
        if (!self)
            return;
        if (!token) {
            self->fail();
            return;
        }
        self->m_env.post(payload, *token, [self](const functions::FunctionsClient::Response& response) {
            if (self)
                self->handleReply(response);
        });
    });
}

void FeedbackForm::handleReply(const functions::FunctionsClient::Response& response)
{
    if (!response.transportError.isEmpty() || response.status == 0) {
        fail();
        return;
    }
    const QJsonObject object = response.body.value_or(QJsonObject());
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    if (response.status >= 200 && response.status <= 299 && ok.isBool() && ok.toBool()) {
        m_message.clear();
        m_steps.clear();
        m_pendingPayload.reset();
        finish(QStringLiteral("Vielen Dank! Dein Feedback wurde übermittelt."));
        return;
    }
    const QJsonValue error = object.value(QStringLiteral("error"));
    finish(error.isString() ? error.toString()
                            : QStringLiteral("Dein Feedback konnte nicht übermittelt werden. Bitte versuche es erneut."));
}

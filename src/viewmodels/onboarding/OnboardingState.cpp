#include "viewmodels/onboarding/OnboardingState.h"

#include "cache/ImageCodec.h"
#include "core/Settings.h"
#include "core/utilities/LinkOpener.h"
#include "services/AuthInputValidation.h"
#include "services/AuthService.h"
#include "services/DatabaseService.h"
#include "viewmodels/profile/AvatarPipeline.h"

#include <QCollator>
#include <QDebug>
#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace {

// The picked picture's preview is never drawn larger than this.
constexpr int kPreviewSide = 480;

} // namespace

const QList<OnboardingStep>& OnboardingState::steps()
{
    static const QList<OnboardingStep> table = {
        {QStringLiteral("hand.wave.fill"), QStringLiteral("Willkommen bei Vantorell"),
         QStringLiteral("Verbinde dich mit deiner Gemeinde und bleib informiert über alles Wichtige."), false},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("Anmeldemethode"),
         QStringLiteral("Wähle deine bevorzugte Anmeldemethode."), false},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("Erstelle dein Profil"),
         QStringLiteral("Teile deinen Namen und Benutzernamen mit der Gemeinde."), false},
        {QStringLiteral("camera.circle.fill"), QStringLiteral("Profilbild hinzufügen"),
         QStringLiteral("Füge ein Foto von dir hinzu, damit andere dich erkennen."), false},
        {QStringLiteral("building.columns.fill"), QStringLiteral("Tritt deiner Gemeinde bei"),
         QStringLiteral("Wähle deine Gemeinde aus oder finde eine neue in deiner Nähe."), false},
        {QStringLiteral("sparkles"), QStringLiteral("Entdecke die Funktionen"),
         QStringLiteral("Chats, Kalender, Todos und vieles mehr - alles an einem Ort."), false},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Du bist startklar!"),
         QStringLiteral("Viel Spaß mit deiner Gemeinde-App."), true},
    };
    return table;
}

OnboardingState::OnboardingState(AuthService& auth, DatabaseService& database, StorageService* storage,
                                 QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_database(database)
    , m_storage(storage)
{
}

// --- Container -------------------------------------------------------------------

void OnboardingState::setCurrentStep(int step)
{
    if (step < 0 || step >= stepCount() || step == m_currentStep)
        return;
    m_currentStep = step;
    emit currentStepChanged(step);
    emit changed();
}

QString OnboardingState::bottomButtonTitle() const
{
    return isLastStep() ? QStringLiteral("Starten") : QStringLiteral("Weiter");
}

void OnboardingState::advance()
{
    if (isLastStep())
        finish();
    else
        nextStep();
}

void OnboardingState::finish()
{
    Settings::shared().setValue(onboardingKey, true);
    emit finished();
}

void OnboardingState::nextStep()
{
    setCurrentStep(m_currentStep + 1);
}

void OnboardingState::setLoading(bool loading)
{
    m_isLoading = loading;
    emit changed();
}

void OnboardingState::startRequest()
{
    m_errorMessage.reset();
    setLoading(true);
}

void OnboardingState::fail(const QString& message)
{
    m_errorMessage = message;
    setLoading(false);
}

// --- Sign-in method page ---------------------------------------------------------

void OnboardingState::chooseEmail()
{
    m_chosenAuthMethod = AuthMethod::email;
    nextStep();
}

void OnboardingState::signInWithGoogle(QWidget* window)
{
    QPointer<OnboardingState> self(this);
    if (!m_googleError.isEmpty()) {
        m_googleError.clear();
        emit changed();
    }
    m_auth.signInWithGoogle(window, [self](const std::optional<AppError>& error) {
        // The service may answer inside the call: the result is taken in a
        // later turn of the event loop.
        QMetaObject::invokeMethod(self, [self, error] {
            if (!self)
                return;
            // A failed Google sign-in leaves the page as it is and says why.
            if (error) {
                self->m_googleError = error->localizedDescription();
                emit self->changed();
                return;
            }
            self->m_chosenAuthMethod = AuthMethod::google;
            self->nextStep();
        }, Qt::QueuedConnection);
    });
}

void OnboardingState::phoneSignedIn()
{
    m_chosenAuthMethod = AuthMethod::phone;
    nextStep();
}

// --- Profile page ------------------------------------------------------------------

QString OnboardingState::fullName() const
{
    return (form.firstName + QLatin1Char(' ') + form.lastName).trimmed();
}

void OnboardingState::setAdminRole(bool admin)
{
    if (admin == m_isAdminRole)
        return;
    m_isAdminRole = admin;
    // New congregations are set up on the web site, not here: the choice
    // falls back to member at once; without a site address it stays.
    const std::optional<QUrl> site = admin ? AuthService::setupSiteUrl() : std::nullopt;
    if (site)
        m_isAdminRole = false;
    emit changed();
    if (site)
        LinkOpener::open(*site);
}

void OnboardingState::handleProfileCreation()
{
    startRequest();
    if (m_chosenAuthMethod != AuthMethod::email) {
        const QString uid = profileUid();
        if (uid.isEmpty())
            return fail(expiredSignInMessage);
        const std::optional<QString> username = AuthInputValidation::publicUsername(form.username);
        if (!username || fullName().isEmpty())
            return fail(QStringLiteral("Bitte gib deinen Namen und einen öffentlichen Benutzernamen ohne E-Mail "
                                       "oder Telefonnummer ein."));
        return saveNames(uid, *username);
    }
    if (form.password.isEmpty() || form.confirmPassword.isEmpty())
        return fail(QStringLiteral("Bitte gib dein Passwort zweimal ein."));
    if (form.password != form.confirmPassword)
        return fail(QStringLiteral("Passwörter stimmen nicht überein."));

    QPointer<OnboardingState> self(this);
    // The services may answer inside the call; the page goes on from the
    // event loop either way.
    const auto completion = [self](const std::optional<AppError>& error) {
        QMetaObject::invokeMethod(qApp, [self, error] {
            if (!self)
                return;
            if (error)
                return self->fail(error->localizedDescription());
            self->setLoading(false);
            self->nextStep();
        }, Qt::QueuedConnection);
    };
    if (m_isAdminRole)
        m_auth.registerAdmin(form.email, form.password, form.responsiblePersonName, form.churchName, form.website,
                             form.address, form.phoneNumber, completion);
    else
        m_auth.registerMember(form.email, form.password, fullName(), form.username, completion);
}

QString OnboardingState::profileUid() const
{
    const QString uid = m_auth.uid();
    const bool usable = !uid.isEmpty() && !uid.contains(QLatin1Char('/'))
        && !docdb::Database::checkPath(QStringLiteral("profiles/") + uid, true);
    return usable ? uid : QString();
}

void OnboardingState::saveNames(const QString& uid, const QString& username)
{
    QPointer<OnboardingState> self(this);
    m_database.db()
        .collection(QStringLiteral("profiles"))
        .document(uid)
        .updateData({{QStringLiteral("fullName"), fullName()}, {QStringLiteral("username"), username}},
                    [self, uid](const std::optional<docdb::Error>& error) {
                        if (!self)
                            return;
                        if (error)
                            return self->fail(DatabaseService::databaseError(*error).localizedDescription());
                        self->setLoading(false);
                        self->m_auth.fetchUserProfile(uid);
                        self->nextStep();
                    });
}

// --- Picture page ------------------------------------------------------------------

namespace {

const QString kUnusablePicture = QStringLiteral(
    "Dieses Bild kann nicht verwendet werden: Es ist zu groß (höchstens 30 MB) oder kein lesbares Bild.");

} // namespace

void OnboardingState::loadPickedAvatar(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxPickedBytes) {
        qWarning().noquote() << "⚠️ Profilbild nicht verwendbar:" << bytes.size() << "Bytes";
        m_errorMessage = kUnusablePicture;
        emit changed();
        return;
    }
    QPointer<OnboardingState> self(this);
    QThreadPool::globalInstance()->start([self, bytes] {
        // Decoded at preview size and turned as the photo's orientation tag
        // says; the stored bytes keep the tag for every reader.
        const std::optional<QImage> decoded = ImageCodec::decode(bytes, kPreviewSide);
        const QImage image = decoded.value_or(QImage());
        QMetaObject::invokeMethod(qApp, [self, bytes, image] {
            if (!self)
                return;
            if (image.isNull()) {
                qWarning().noquote() << "⚠️ Profilbild nicht lesbar:" << bytes.size() << "Bytes";
                self->m_errorMessage = kUnusablePicture;
            } else {
                self->m_selectedAvatarData = bytes;
                self->m_selectedAvatarImage = image;
                if (self->m_errorMessage == kUnusablePicture)
                    self->m_errorMessage.reset();
            }
            emit self->changed();
        }, Qt::QueuedConnection);
    });
}

void OnboardingState::uploadAvatarAndProceed()
{
    const QString uid = m_auth.uid();
    // The picture is optional: without one (or without an account) the page
    // only moves on.
    if (uid.isEmpty() || !m_selectedAvatarData)
        return nextStep();
    startRequest();
    QPointer<OnboardingState> self(this);
    AvatarPipeline::start(
        *m_selectedAvatarData, uid, {},
        [self](const std::optional<AppError>& error) {
            if (!self)
                return;
            if (error)
                return self->fail(error->localizedDescription());
            self->setLoading(false);
            self->nextStep();
        },
        this, m_storage, &m_database.db());
}

// --- Congregation page -------------------------------------------------------------

void OnboardingState::setChurchSearchQuery(const QString& query)
{
    if (query == m_churchSearchQuery)
        return;
    m_churchSearchQuery = query;
    emit changed();
}

QList<Church> OnboardingState::filteredChurches() const
{
    const QString query = m_churchSearchQuery.trimmed();
    if (query.isEmpty())
        return m_availableChurches;
    const QLocale locale;
    const QString needle = locale.toLower(query);
    QList<Church> out;
    for (const Church& church : m_availableChurches) {
        if (locale.toLower(church.name).contains(needle) || locale.toLower(church.address).contains(needle))
            out.push_back(church);
    }
    return out;
}

QString OnboardingState::emptyChurchesText() const
{
    if (m_churchSearchQuery.isEmpty())
        return QStringLiteral("Noch keine Gemeinden geladen");
    return QStringLiteral("Keine Gemeinde für '") + m_churchSearchQuery + QStringLiteral("' gefunden");
}

void OnboardingState::loadAvailableChurches()
{
    m_isLoadingChurches = true;
    emit changed();
    QPointer<OnboardingState> self(this);
    m_database.db().collection(QStringLiteral("churches")).getDocuments(
        [self](const docdb::QuerySnapshot& snapshot, const std::optional<docdb::Error>& error) {
            if (!self)
                return;
            self->m_isLoadingChurches = false;
            if (error) {
                qInfo().noquote() << QStringLiteral("❌ Fehler beim Laden der Gemeinden: ")
                        + DatabaseService::databaseError(*error).localizedDescription();
                emit self->changed();
                return;
            }
            // Documents that are no congregation are left out.
            QList<Church> churches;
            for (const auto& document : snapshot.documents()) {
                if (auto church = Church::fromDocument(document.id(), document.data()))
                    churches.push_back(std::move(*church));
            }
            QCollator collator;
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            std::stable_sort(churches.begin(), churches.end(), [&collator](const Church& a, const Church& b) {
                return collator.compare(a.name, b.name) < 0;
            });
            self->m_availableChurches = std::move(churches);
            emit self->changed();
        });
}

void OnboardingState::selectChurch(const QString& churchId)
{
    m_errorMessage.reset();
    m_selectedChurchId = churchId;
    emit changed();
    const QString uid = profileUid();
    if (uid.isEmpty()) {
        m_selectedChurchId = m_joinedChurchId;
        return fail(signInToJoinMessage);
    }
    QPointer<OnboardingState> self(this);
    m_database.joinChurch(uid, churchId, [self, churchId](const std::optional<AppError>& error) {
        if (!self)
            return;
        if (!error) {
            qInfo().noquote() << QStringLiteral("✅ Erfolgreich der Gemeinde beigetreten");
            self->m_joinedChurchId = churchId;
            return;
        }
        qInfo().noquote() << QStringLiteral("❌ Fehler beim Beitreten zur Gemeinde: ") + error->localizedDescription();
        // The mark stays only on a congregation the profile names.
        if (self->m_selectedChurchId == churchId)
            self->m_selectedChurchId = self->m_joinedChurchId;
        self->fail(error->localizedDescription());
    });
}

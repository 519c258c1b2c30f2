#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What the signed-in root drives: the avatar preload, the unread listeners
// behind the badges and the background reads of the congregation's data.
class ContentServices {
public:
    virtual ~ContentServices() = default;
    virtual void preloadAllContactAvatars() = 0;
    virtual void startUnreadListening(const QString& churchId) = 0;
    virtual void markTabAsRead(int tabIndex, const QString& churchId) = 0;
    virtual void syncGroups(const QString& userId) = 0;
    virtual void syncEvents(const QString& churchId, const QString& userId) = 0;
    virtual void preloadAllMedia(const QString& churchId, const QString& userId) = 0;
};

// The signed-in user's profile as far as the root reads it.
struct ProfileSummary {
    QString fullName;
    std::optional<QString> churchId;
    bool operator==(const ProfileSummary&) const = default;
};

// The state and hooks of the signed-in root: the selected destination, the
// three badge counters, and the calls made when the root appears, when the
// profile's congregation changes and when another destination is selected.
class ContentController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
public:
    static constexpr int destinationCount = 8;
    struct Destination {
        QString title;
        QString symbol;
    };
    static const QList<Destination>& destinations();
    // Destinations 0-3 form "Gemeindeleben", 4-7 "Gemeinde & Konto".
    static constexpr int firstAccountDestination = 4;

    explicit ContentController(ContentServices& services, QObject* parent = nullptr);

    int selectedTab() const { return m_selectedTab; }
    // Any value outside 0-7 shows the feed.
    int shownDestination() const;
    // The same as a click on the sidebar row: runs the selection hook when
    // the value changes.
    void setSelectedTab(int tab);

    void setUserId(const std::optional<QString>& userId);
    const std::optional<QString>& userId() const { return m_userId; }
    void setProfile(const std::optional<ProfileSummary>& profile);
    const std::optional<ProfileSummary>& profile() const { return m_profile; }
    void setRights(bool canEditChurchDetails, bool canManageMembers);
    bool canEditChurchDetails() const { return m_canEditChurchDetails; }
    bool canManageMembers() const { return m_canManageMembers; }

    // Badge counters; 0 hides the badge.
    void setBadgeCounts(int feed, int chat, int groups);
    // The badge of a destination: a count for 0, 2 and 3, else 0.
    int badge(int destination) const;

    // The appearance hook; runs every time the root comes on screen.
    void appeared();

    // "Deine Gemeinde. Gemeinsam verbunden." under the profile's name.
    QString sidebarName() const;

signals:
    void selectedTabChanged(int tab);
    void badgesChanged();
    void profileChanged();
    void userIdChanged();

private:
    void syncCongregation(const QString& churchId);

    ContentServices& m_services;
    int m_selectedTab = 0;
    std::optional<QString> m_userId;
    std::optional<ProfileSummary> m_profile;
    bool m_canEditChurchDetails = false;
    bool m_canManageMembers = false;
    int m_feedCount = 0;
    int m_chatCount = 0;
    int m_groupCount = 0;
    bool m_appeared = false;
};

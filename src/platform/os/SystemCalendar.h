#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The desktop's calendar, as far as the app writes to it: one new entry per
// call, never read back. The desktop layer writes an iCalendar file and hands
// it to the application registered for "text/calendar".
class SystemCalendar {
public:
    struct Entry {
        QString title;
        QDateTime start;
        QDateTime end;
        std::optional<QString> location;
        std::optional<QString> notes;
    };

    virtual ~SystemCalendar() = default;

    // Write-only access to events; the completion runs later on the main
    // thread with the granted flag or an error text.
    virtual void requestWriteOnlyAccess(std::function<void(bool granted, const std::optional<QString>& error)> done) = 0;
    // Whether there is a calendar new entries can go to.
    virtual bool hasDefaultCalendar() = 0;
    // Adds one entry; the error text when that failed.
    virtual std::optional<QString> save(const Entry& entry) = 0;
    // Whether an entry can be handed out as an iCalendar file where no
    // calendar takes it (the desktop's form).
    virtual bool canExportFile() { return false; }
    // Writes the entry as an iCalendar file to `path`; the error text when
    // that failed.
    static std::optional<QString> exportFile(const Entry& entry, const QString& path);

    // The process-wide calendar: the desktop's unless a test sets another.
    static SystemCalendar& shared();
    static void setShared(SystemCalendar* calendar);

    // One VEVENT in a VCALENDAR (RFC 5545): UID, DTSTAMP, UTC times, TEXT
    // escaped, CRLF line ends, lines folded at 75 octets, never inside a
    // UTF-8 sequence.
    static QByteArray icsText(const Entry& entry, const QString& uid, const QDateTime& stamp);
    static QString escapeText(const QString& text);
    static QByteArray foldLine(const QByteArray& line);
};

// The desktop layer: files under `folder` (the app's data folder when empty),
// the registered application found with xdg-mime and opened with the file.
// The look-up runs off the main thread while access is requested; where no
// application is registered the member can save the file instead. Handed-out
// files are removed once the calendar program had time to read them (at the
// next save after `keepExports`, and when the layer goes).
class DesktopSystemCalendar : public SystemCalendar {
public:
    using Opener = std::function<bool(const QString& path)>;
    using DefaultApp = std::function<QString()>;

    explicit DesktopSystemCalendar(QString folder = {}, Opener opener = {}, DefaultApp defaultApp = {});
    ~DesktopSystemCalendar() override;

    void requestWriteOnlyAccess(std::function<void(bool, const std::optional<QString>&)> done) override;
    bool hasDefaultCalendar() override;
    std::optional<QString> save(const Entry& entry) override;
    bool canExportFile() override { return true; }
    QString folder() const { return m_folder; }
    // Removes the handed-out files written before `before` (all when invalid).
    void removeExports(const QDateTime& before = {});

    static constexpr int keepExportsSeconds = 600;

private:
    QString m_folder;
    Opener m_opener;
    DefaultApp m_defaultApp;
    // The last look-up's answer, shared with the look-up's thread.
    std::shared_ptr<std::optional<QString>> m_lookedUp = std::make_shared<std::optional<QString>>();
};

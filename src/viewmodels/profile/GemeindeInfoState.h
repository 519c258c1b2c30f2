#pragma once

#include "platform/docdb/Client.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// What the info page shows of a congregation document: seven texts, each
// "" when its key is missing or holds no text.
struct GemeindeInfo {
    QString churchName;
    QString address;
    QString city;
    QString phoneNumber;
    QString website;
    QString generalInfo;
    QString contactEmail;
    bool operator==(const GemeindeInfo&) const = default;

    static GemeindeInfo fromDocument(const docdb::Map& data);
    // The website as a link: only an http or https address with a host;
    // anything else stays plain text.
    static std::optional<QUrl> websiteLink(const QString& website);

    bool showsAddress() const { return !address.isEmpty() || !city.isEmpty(); }
    bool showsContact() const { return !phoneNumber.isEmpty() || !contactEmail.isEmpty(); }
    bool showsWebsite() const { return !website.isEmpty(); }
    bool showsGeneralInfo() const { return !generalInfo.isEmpty(); }
};

// Reads the congregation document once per appearance; a failed read or a
// missing document keeps what is shown. Main thread.
class GemeindeInfoState : public QObject {
    Q_OBJECT
public:
    explicit GemeindeInfoState(const QString& churchId, docdb::Database* db = nullptr, QObject* parent = nullptr);

    void loadChurchInfo();
    const GemeindeInfo& info() const { return m_info; }

signals:
    void changed();

private:
    QString m_churchId;
    docdb::Database* m_db;
    GemeindeInfo m_info;
};

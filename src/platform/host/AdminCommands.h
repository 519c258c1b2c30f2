#pragma once

// What the command-line tool "brisvaner-admin" does with a host's data: set
// up a congregation with its founder, and load a German demo congregation.
// Both write through the engines directly; run them while no app uses the
// same data folder.

#include <QString>
#include <QStringList>

#include <optional>

namespace host {

class Host;

struct CongregationSpec {
    QString name;
    QString city;
    QString address;
    QString denomination;
    QString website;
    QString phoneNumber;
};

struct AdminOutcome {
    std::optional<QString> error; // German; nothing on success
    QString churchId;
    QStringList accounts;         // e-mail addresses of the accounts made or used
    // Per account, in the order of `accounts`: its role in the congregation
    // and the rights it holds, as stored in its profile, for example
    // "Mitarbeiter (staff): Kalender bearbeiten, News posten, bis 31.01.2027".
    QStringList roles;
};

// Creates "churches/{id}" with every key of a congregation and makes the
// account of `founderEmail` its founder ("churchId", role "founder" in its
// profile). A missing account is created when a password is given.
AdminOutcome createCongregation(Host& host, const CongregationSpec& congregation, const QString& founderEmail,
                                const QString& founderName, const QString& founderPassword);

// A congregation with members (all with `password`), posts, a channel, chats
// with messages, events, rooms and a reservation.
AdminOutcome loadDemoData(Host& host, const QString& password);

} // namespace host

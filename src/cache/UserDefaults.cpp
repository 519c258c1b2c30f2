/*
 * Reads and writes typed values through Settings and builds key parts for user and group pairs.
 * The set helpers rest on stringList and setValue, so each write also announces its key through
 * Settings.
 */
#include "cache/UserDefaults.h"

#include "platform/docdb/Value.h"

#include "core/Settings.h"

namespace UserDefaults {

QString pairCode(const QString& userId, const QString& groupId)
{
    QByteArray bytes = userId.toUtf8();
    // The zero byte keeps the border between the ids: "ab" with "c" gives "YWIAYw==", "a" with
    // "bc" gives "YQBiYw==".
    bytes.append('\0');
    bytes.append(groupId.toUtf8());
    return QString::fromLatin1(bytes.toBase64());
}

QVariant value(const QString& key)
{
    return Settings::shared().value(key);
}

void setValue(const QString& key, const QVariant& value)
{
    Settings::shared().setValue(key, value);
}

std::optional<QStringList> stringList(const QString& key)
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    // One element that is not a text rejects the whole list; an empty list passes.
    for (const QVariant& element : stored.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

QSet<QString> stringSet(const QString& key)
{
    const QStringList texts = stringList(key).value_or(QStringList());
    return QSet<QString>(texts.begin(), texts.end());
}

void setStringSet(const QString& key, const QSet<QString>& values)
{
    QStringList sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return docdb::compareCodePoints(a, b) < 0; });
    setValue(key, sorted);
}

void bumpRevision(const QString& key)
{
    // A stored value that is not a number also counts as 0.
    setValue(key, value(key).toLongLong() + 1);
}

} // namespace UserDefaults

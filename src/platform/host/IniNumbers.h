#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <limits>
#include <type_traits>

namespace host {

// Reads the positive whole numbers of a settings file (host.ini). A value
// that is not one keeps the default and is reported in German, so that the
// host can say at start which line it ignored.
class IniNumbers {
public:
    IniNumbers(const QString& settingsPath, QStringList* problems)
        : m_ini(settingsPath, QSettings::IniFormat), m_problems(problems)
    {
    }

    template <typename T>
    void read(const char* key, T& value)
    {
        const QVariant stored = m_ini.value(QLatin1String(key));
        if (!stored.isValid())
            return;
        bool ok = false;
        const qint64 number = stored.toString().trimmed().toLongLong(&ok);
        if (!ok || number <= 0 || number > std::numeric_limits<int>::max()) {
            if (m_problems)
                *m_problems << QStringLiteral("\"%1=%2\" ist keine positive Zahl.").arg(QLatin1String(key), stored.toString());
            return;
        }
        value = static_cast<T>(number);
    }

private:
    QSettings m_ini;
    QStringList* m_problems;
};

} // namespace host

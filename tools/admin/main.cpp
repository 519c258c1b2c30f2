// brisvaner-admin: stand-in for the congregation set-up site. Works on the
// data folder of the hosted services; run it while the app is closed.

#include "platform/host/AdminCommands.h"
#include "platform/host/Host.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Returns the exit code 1, so that main can print a message and leave in one statement.
int fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

} // namespace

// Checks the command line, starts the services on the data folder, runs one command and prints the
// accounts. Each failure ends with a message on stderr and exit code 1, and standard output gets
// the result only after success.
int main(int argc, char** argv)
{
    // The demo draws its newsletter PDF with fonts, which need a GUI
    // application; without a display it uses the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before this line. A platform already chosen by the caller is kept.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brisvaner-admin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Richtet Gemeinden in den Daten der Brisvaner-Dienste ein.\n\n"
        "Befehle:\n"
        "  create-congregation  legt eine Gemeinde an und macht ein Konto zu ihrem Gründer\n"
        "  demo                 lädt eine Beispielgemeinde mit Mitgliedern, Beiträgen, Chats,\n"
        "                       Terminen und Räumen"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("befehl"), QStringLiteral("create-congregation oder demo"));
    // The last argument is the default, so without --data the value is the default folder of the
    // host.
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Datenordner der Dienste"),
                                  QStringLiteral("ordner"), host::Host::defaultDataFolder());
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Name der Gemeinde"), QStringLiteral("text"));
    const QCommandLineOption city(QStringLiteral("city"), QStringLiteral("Ort"), QStringLiteral("text"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Anschrift"), QStringLiteral("text"));
    const QCommandLineOption denomination(QStringLiteral("denomination"), QStringLiteral("Konfession"),
                                          QStringLiteral("text"));
    const QCommandLineOption website(QStringLiteral("website"), QStringLiteral("Webseite"), QStringLiteral("url"));
    const QCommandLineOption phone(QStringLiteral("phone"), QStringLiteral("Telefonnummer"), QStringLiteral("text"));
    const QCommandLineOption founderEmail(QStringLiteral("founder-email"), QStringLiteral("E-Mail des Gründers"),
                                         QStringLiteral("adresse"));
    const QCommandLineOption founderName(QStringLiteral("founder-name"), QStringLiteral("Name des Gründers"),
                                        QStringLiteral("text"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Passwort neuer Konten (mindestens 6 Zeichen)"),
                                      QStringLiteral("passwort"));
    parser.addOptions({data, name, city, address, denomination, website, phone, founderEmail, founderName, password});
    // Ends the program by itself for --help and for unknown options; the code below sees just a
    // command line that could be parsed.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when no command was typed, where indexing would be out of
    // range. The size check below then refuses it, just as it refuses two commands.
    const QString command = positional.value(0);
    if (positional.size() != 1 || (command != u"create-congregation" && command != u"demo"))
        return fail(QStringLiteral("Bitte gib genau einen Befehl an: create-congregation oder demo (--help zeigt mehr)."));

    host::Host::Options options;
    options.dataFolder = parser.value(data);
    // The commands are handed the services object itself and need no connection to it.
    options.listen = false;
    host::Host services(options);
    QString error;
    // Has to succeed before a command runs, as both commands work on the started services.
    if (!services.start(&error))
        return fail(error);

    host::AdminOutcome outcome;
    if (command == u"demo") {
        // An omitted --password reads as an empty string of size 0 and is refused here too. This
        // check belongs to demo; create-congregation passes the password on as given.
        if (parser.value(password).size() < 6)
            return fail(QStringLiteral("Bitte gib mit --password ein Passwort (mindestens 6 Zeichen) für die Beispielkonten an."));
        outcome = host::loadDemoData(services, parser.value(password));
    } else {
        // Asks whether the two options were given at all; optional ones left out reach the call as
        // empty strings.
        if (!parser.isSet(name) || !parser.isSet(founderEmail))
            return fail(QStringLiteral("create-congregation braucht --name und --founder-email."));
        // The values are assigned by position and are all strings, so a swapped pair would still
        // compile. Keep this order in step with the fields of CongregationSpec.
        const host::CongregationSpec congregation{parser.value(name), parser.value(city), parser.value(address),
                                          parser.value(denomination), parser.value(website), parser.value(phone)};
        outcome = host::createCongregation(services, congregation, parser.value(founderEmail), parser.value(founderName),
                                           parser.value(password));
    }
    if (outcome.error)
        return fail(*outcome.error);
    std::printf("Gemeinde angelegt: %s\nKonten:\n", qPrintable(outcome.churchId));
    // Accounts and roles are two lists matched by index. The loop runs over the accounts, and
    // value(i) gives an empty text should a role be lacking.
    for (qsizetype i = 0; i < outcome.accounts.size(); ++i)
        std::printf("  %s – %s\n", qPrintable(outcome.accounts[i]), qPrintable(outcome.roles.value(i)));
    std::printf("Datenordner: %s\n", qPrintable(services.dataFolder()));
    return 0;
}

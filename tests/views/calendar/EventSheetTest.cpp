/*
 * Builds the sheets for adding and for editing an event and operates them through their widgets.
 * Input goes in through pickers, mouse clicks, key strokes and files, and the result is read from
 * the form object behind the sheet. Widgets are found by placeholder, button text or accessible
 * name, so those texts are part of what the tests pin down.
 */
#include "views/calendar/AddEventView.h"
#include "views/calendar/CalendarEventEditSheet.h"

#include "../../viewmodels/ViewModelTestSupport.h"

#include <QDateTimeEdit>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QDateTime Start(QDate(2030, 5, 4), QTime(10, 0));

// Fields without a placeholder are left out, because the date pickers contain line edits of their
// own that the search finds too.
QStringList placeholders(const QWidget& sheet)
{
    QStringList texts;
    for (const QLineEdit* field : sheet.findChildren<QLineEdit*>())
        if (!field->placeholderText().isEmpty())
            texts << field->placeholderText();
    return texts;
}

QStringList pickerNames(const QWidget& sheet)
{
    QStringList names;
    for (const QDateTimeEdit* picker : sheet.findChildren<QDateTimeEdit*>())
        names << picker->accessibleName();
    return names;
}

// Returns the first picker with that accessible name, so the names within one sheet have to
// differ.
QDateTimeEdit* picker(const QWidget& sheet, const QString& name)
{
    for (QDateTimeEdit* edit : sheet.findChildren<QDateTimeEdit*>())
        if (edit->accessibleName() == name)
            return edit;
    return nullptr;
}

} // namespace

class EventSheetTest : public EngineFixture {
protected:
    static ChurchRoom room(const QString& id, const QString& name)
    {
        ChurchRoom r;
        r.id = id;
        r.churchId = "c1";
        r.name = name;
        return r;
    }
};

// The new event: its own texts, no place, a cover; the start moves alone and
// a tap on a room row picks the room and a second tap drops it.
TEST_F(EventSheetTest, NewEventSheet)
{
    AddEventForm::Services services;
    // The clock is 17 seconds past the minute on purpose: the form's default times must come out
    // on whole minutes, with the end one hour after 10:00.
    services.clock = [] { return Start.addSecs(17); };
    AddEventForm form("c1", std::nullopt,
                      AddEventForm::Availability {[](const QString&, const QDateTime& s, const QDateTime& e) { return e > s; }},
                      services);
    form.setAvailableRooms({room("saal", "Saal")});
    form.title = "Probe";
    AddEventView sheet(form);
    EXPECT_EQ(sheet.windowTitle(), "Termin hinzufügen");
    EXPECT_EQ(placeholders(sheet), (QStringList {"Titel des Events", "Beschreibung (optional)"}));
    EXPECT_EQ(pickerNames(sheet), (QStringList {"Start", "Ende"}));
    bool cover = false;
    for (const QPushButton* button : sheet.findChildren<QPushButton*>())
        cover |= button->text() == "Bild aus Mediathek wählen";
    EXPECT_TRUE(cover);

    // 1800 + 42 seconds after 10:00 is 10:30:42; the form keeps 10:30:00. The end remains at
    // 11:00, so the event gets shorter and does not move as a whole.
    picker(sheet, "Start")->setDateTime(Start.addSecs(1800 + 42));
    EXPECT_EQ(form.startDate, Start.addSecs(1800));
    EXPECT_EQ(form.endDate, Start.addSecs(3600)) << "the end stays where it was";

    // The row is looked up again on each pass, so the test does not rely on the widget surviving
    // the first tap. Pass 0 must select the room and pass 1 must drop it.
    for (int tap = 0; tap < 2; ++tap) {
        QWidget* row = nullptr;
        for (QWidget* w : sheet.findChildren<QWidget*>())
            if (w->accessibleName() == "Saal")
                row = w;
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton);
        testing_support::drainEvents();
        EXPECT_EQ(form.isSelected(room("saal", "Saal")), tap == 0);
    }
    // No room is selected after the second tap, so this also shows that a room is not required for
    // saving.
    EXPECT_TRUE(sheet.saveButton().isEnabled());
}

// A cover that cannot be used is named under the button; a usable one takes
// the hint away again.
TEST_F(EventSheetTest, AnUnusableCoverIsNamed)
{
    AddEventForm form("c1", std::nullopt, AddEventForm::Availability {}, AddEventForm::Services {});
    AddEventView sheet(form);
    testing_support::TempDir dir;
    QFile big(dir.filePath("riesig.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("\xFF\xD8\xFF");
    // Stretches the file to one byte over the limit without having to write that much content.
    ASSERT_TRUE(big.resize(AddEventForm::MaxCoverBytes + 1));
    big.close();
    // Carries a picture's file ending but holds plain text, so judging by the name would let it
    // through.
    QFile text(dir.filePath("notiz.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("kein Bild");
    text.close();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(dir.filePath("bild.png")));

    ASSERT_TRUE(sheet.coverHint());
    // The unusable files come first so that the hint is visible when the usable one has to hide
    // it. The sheet is never shown, so isHidden() is asked: isVisible() would be false in both
    // cases.
    for (const QString name : {"riesig.jpg", "notiz.png"}) {
        EXPECT_FALSE(sheet.useCoverFile(dir.filePath(name)));
        EXPECT_FALSE(sheet.coverHint()->isHidden()) << name.toStdString();
        EXPECT_TRUE(sheet.coverHint()->text().contains(name)) << sheet.coverHint()->text().toStdString();
    }
    EXPECT_TRUE(sheet.useCoverFile(dir.filePath("bild.png")));
    EXPECT_TRUE(sheet.coverHint()->isHidden());
    EXPECT_FALSE(form.coverPreview().isNull());
}

// The edit: its own texts and the place, which the edit keeps.
TEST_F(EventSheetTest, EditEventSheet)
{
    Event event;
    event.id = "e1";
    event.churchId = "c1";
    event.title = "Probe";
    event.startDate = docdb::Timestamp::fromDateTime(Start);
    event.endDate = docdb::Timestamp::fromDateTime(Start.addSecs(3600));
    EventEditForm form(event, [](const QString&, const QDateTime&, const QDateTime&, const std::optional<QString>&) {
        return true;
    }, service);
    // No callback is needed here, since nothing in this test saves or closes the sheet.
    CalendarEventEditSheet sheet(form, {});
    EXPECT_EQ(sheet.windowTitle(), "Termin bearbeiten");
    EXPECT_EQ(placeholders(sheet), (QStringList {"Titel", "Ort"}));
    EXPECT_EQ(pickerNames(sheet), (QStringList {"Beginn", "Ende"}));

    QLineEdit* place = nullptr;
    for (QLineEdit* field : sheet.findChildren<QLineEdit*>())
        if (field->placeholderText() == "Ort")
            place = field;
    ASSERT_TRUE(place);
    QTest::keyClicks(place, "Saal");
    EXPECT_EQ(form.edited.location, QStringLiteral("Saal"));

    // -1800 + 5 seconds from 10:00 is 09:30:05, which the form cuts to 09:30:00. The end stays at
    // 11:00, as in the sheet for a new event.
    picker(sheet, "Beginn")->setDateTime(Start.addSecs(-1800 + 5));
    EXPECT_EQ(form.edited.startDate, docdb::Timestamp::fromDateTime(Start.addSecs(-1800)));
    EXPECT_EQ(form.edited.endDate, docdb::Timestamp::fromDateTime(Start.addSecs(3600)));
}

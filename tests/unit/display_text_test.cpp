#include "models/photo_request.h"
#include "ui/shared/display_text.h"
#include "ui/shared/norwegian_dates.h"

#include <QTest>

class DisplayTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatTimeCriterion_data();
    void formatTimeCriterion();
    void norwegianPatterns_data();
    void norwegianPatterns();
    void shortTakenTextNamesTheYearOfAnotherYear_data();
    void shortTakenTextNamesTheYearOfAnotherYear();
    void uploadSuccessText_data();
    void uploadSuccessText();
    void placeChipRoundsHalfAwayFromZero_data();
    void placeChipRoundsHalfAwayFromZero();
    void avatarLetter_data();
    void avatarLetter();
    void wideLayoutFromNineHundred();
    void criteriaChipsInOrderWhenTheyApply();
};

namespace {

QDateTime at(int day, int hour, int minute, int second = 0)
{
    return {QDate(2026, 5, day), QTime(hour, minute, second)}; // 2 May 2026 is a Saturday
}

} // namespace

void DisplayTextTest::formatTimeCriterion_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QString>("text");
    QTest::addRow("whole day") << at(2, 0, 0) << at(2, 23, 59, 59) << u"lørdag 2. mai"_qs;
    QTest::addRow("whole day, seconds ignored") << at(2, 0, 0, 30) << at(2, 23, 59) << u"lørdag 2. mai"_qs;
    QTest::addRow("midnight to midnight") << at(2, 0, 0) << at(3, 0, 0) << u"lørdag 2. mai – søndag 3. mai"_qs;
    QTest::addRow("evening") << at(2, 10, 0) << at(2, 23, 59) << u"lørdag 2. mai 10:00–23:59"_qs;
    QTest::addRow("one minute short") << at(2, 0, 0) << at(2, 23, 58) << u"lørdag 2. mai 00:00–23:58"_qs;
    QTest::addRow("end before start") << at(2, 18, 30) << at(2, 9, 5) << u"lørdag 2. mai 18:30–09:05"_qs;
    QTest::addRow("across months, no times")
        << at(30, 8, 0) << QDateTime(QDate(2026, 6, 2), QTime(9, 0)) << u"lørdag 30. mai – tirsdag 2. juni"_qs;
    QTest::addRow("same day other year")
        << at(2, 8, 0) << QDateTime(QDate(2027, 5, 2), QTime(9, 0)) << u"lørdag 2. mai – søndag 2. mai"_qs;
}

void DisplayTextTest::formatTimeCriterion()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(QString, text);
    QCOMPARE(::formatTimeCriterion(start, end), text);
}

void DisplayTextTest::norwegianPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDateTime january(QDate(2026, 1, 3), QTime(8, 5));
    QTest::addRow("EEEE d. MMMM") << "EEEE d. MMMM" << january << u"lørdag 3. januar"_qs;
    QTest::addRow("EEE d. MMM") << "EEE d. MMM" << january << u"lør. 3. jan."_qs;
    QTest::addRow("EEE d. MMM in May") << "EEE d. MMM" << at(7, 8, 0) << u"tor. 7. mai"_qs;
    QTest::addRow("d. MMM HH:mm") << "d. MMM HH:mm" << january << u"3. jan. 08:05"_qs;
    QTest::addRow("d. MMMM y, HH:mm") << "d. MMMM y, HH:mm" << january << u"3. januar 2026, 08:05"_qs;
    QTest::addRow("HH:mm") << "HH:mm" << at(2, 23, 7) << u"23:07"_qs;
    QTest::addRow("quoted letters") << "d. 'kl.' HH" << january << u"3. kl. 08"_qs;
}

void DisplayTextTest::norwegianPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(formatNb(time, pattern), text);
}

void DisplayTextTest::shortTakenTextNamesTheYearOfAnotherYear_data()
{
    QTest::addColumn<QDateTime>("taken");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("text");
    const QDate today(2026, 12, 15);
    QTest::addRow("this year") << QDateTime(QDate(2026, 10, 22), QTime(16, 28)) << today << "22. okt. 16:28";
    QTest::addRow("years ago") << QDateTime(QDate(2008, 10, 22), QTime(16, 28)) << today << "22. okt. 2008, 16:28";
    QTest::addRow("last new year's eve")
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59)) << QDate(2026, 1, 1) << "31. des. 2025, 23:59";
}

void DisplayTextTest::shortTakenTextNamesTheYearOfAnotherYear()
{
    QFETCH(QDateTime, taken);
    QFETCH(QDate, today);
    QFETCH(QString, text);
    QCOMPARE(shortTakenText(taken, today), text);
}

void DisplayTextTest::uploadSuccessText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addRow("none") << 0 << u"Ingenting lastet opp"_qs;
    QTest::addRow("one") << 1 << u"1 bilde lastet opp"_qs;
    QTest::addRow("four") << 4 << u"4 bilder lastet opp"_qs;
}

void DisplayTextTest::uploadSuccessText()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(::uploadSuccessText(count), text);
}

void DisplayTextTest::placeChipRoundsHalfAwayFromZero_data()
{
    QTest::addColumn<double>("radiusKm");
    QTest::addColumn<QString>("text");
    QTest::addRow("2.5") << 2.5 << u"Bergen (3 km)"_qs;
    QTest::addRow("0.4") << 0.4 << u"Bergen (0 km)"_qs;
    QTest::addRow("0.5") << 0.5 << u"Bergen (1 km)"_qs;
    QTest::addRow("10") << 10.0 << u"Bergen (10 km)"_qs;
    QTest::addRow("1.49") << 1.49 << u"Bergen (1 km)"_qs;
}

void DisplayTextTest::placeChipRoundsHalfAwayFromZero()
{
    QFETCH(double, radiusKm);
    QFETCH(QString, text);
    QCOMPARE(placeChipText(GeoCriterion{.name = u"Bergen"_qs, .radiusKm = radiusKm}), text);
}

void DisplayTextTest::avatarLetter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addRow("empty") << "" << "?";
    QTest::addRow("lower-case ø") << u"øystein"_qs << u"Ø"_qs;
    QTest::addRow("already capital") << "Kari" << "K";
    QTest::addRow("digit") << "2B" << "2";
    QTest::addRow("emoji stays whole") << u"😀 gjengen"_qs << u"😀"_qs;
}

void DisplayTextTest::avatarLetter()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QCOMPARE(::avatarLetter(name), letter);
}

void DisplayTextTest::wideLayoutFromNineHundred()
{
    QVERIFY(!isWideLayout(899.5));
    QVERIFY(isWideLayout(900));
    QVERIFY(isWideLayout(1280));
}

void DisplayTextTest::criteriaChipsInOrderWhenTheyApply()
{
    PhotoRequest request{.timeStart = at(2, 10, 0), .timeEnd = at(2, 12, 0),
                         .location = GeoCriterion{.name = u"Ål"_qs, .radiusKm = 2.5}};
    QCOMPARE(criteriaChips(request, QStringList{u"Kari"_qs, u"Ola"_qs}),
             (QList<CriteriaChip>{{u"schedule"_qs, u"lørdag 2. mai 10:00–12:00"_qs},
                                  {u"place"_qs, u"Ål (3 km)"_qs},
                                  {u"person_outline"_qs, u"Kari, Ola"_qs}}));

    // Only one end of the window, no place, everyone asked: no chips at all.
    request.timeEnd.reset();
    request.location.reset();
    QVERIFY(criteriaChips(request, std::nullopt).isEmpty());
}

QTEST_GUILESS_MAIN(DisplayTextTest)
#include "display_text_test.moc"

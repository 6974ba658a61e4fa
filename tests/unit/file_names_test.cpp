#include "data/supabase/storage_names.h"
#include "services/downloads/filename_collisions.h"
#include "ui/picker/picker_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Names of files: downloads into folders, picked files, and objects in storage.
class FileNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void uniqueFilename_data();
    void uniqueFilename();
    void splitExtension_data();
    void splitExtension();
    void sanitizeFolderName_data();
    void sanitizeFolderName();
    void takenNamesAreSharedByFoldersTheFileSystemHoldsEqual();
    void formatSize_data();
    void formatSize();
    void looksLikeImage_data();
    void looksLikeImage();
    void fileNameOfPath_data();
    void fileNameOfPath();
    void storageObjectNames();
    void safeStorageNameReplacesEveryUnitOutsideTheSafeSet_data();
    void safeStorageNameReplacesEveryUnitOutsideTheSafeSet();
};

void FileNamesTest::uniqueFilename_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<QString>("result");
    QTest::addRow("free") << QStringList{"b.jpg"} << "a.jpg" << false << "a.jpg";
    QTest::addRow("second copy") << QStringList{"a.jpg"} << "a.jpg" << false << "a (2).jpg";
    QTest::addRow("skips taken numbers") << QStringList{"a.jpg", "a (2).jpg", "a (3).jpg"} << "a.jpg" << false
                                         << "a (4).jpg";
    QTest::addRow("no extension") << QStringList{"README"} << "README" << false << "README (2)";
    QTest::addRow("leading point only") << QStringList{".bashrc"} << ".bashrc" << false << ".bashrc (2)";
    QTest::addRow("last point splits") << QStringList{"x.tar.gz"} << "x.tar.gz" << false << "x.tar (2).gz";
    QTest::addRow("case differs, sensitive") << QStringList{"IMG.JPG"} << "img.jpg" << false << "img.jpg";
    QTest::addRow("case differs, insensitive") << QStringList{"IMG.JPG"} << "img.jpg" << true << "img (2).jpg";
    QTest::addRow("numbered case differs, insensitive")
        << QStringList{"Img.jpg", "IMG (2).JPG"} << "img.jpg" << true << "img (3).jpg";
}

void FileNamesTest::uniqueFilename()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, name);
    QFETCH(bool, caseInsensitive);
    QFETCH(QString, result);
    FileNameSet set(caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    for (const auto& t : taken) {
        set.insert(t);
    }
    QCOMPARE(::uniqueFilename(name, set), result);
    QVERIFY(!set.contains(result));
}

void FileNamesTest::splitExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    QTest::addRow("plain") << "photo.jpg" << "photo" << ".jpg";
    QTest::addRow("none") << "photo" << "photo" << "";
    QTest::addRow("leading point") << ".hidden" << ".hidden" << "";
    QTest::addRow("two points") << "a.b.c" << "a.b" << ".c";
    QTest::addRow("trailing point") << "name." << "name" << ".";
    QTest::addRow("empty") << "" << "" << "";
}

void FileNamesTest::splitExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    const auto [s, e] = ::splitExtension(name);
    QCOMPARE(s, stem);
    QCOMPARE(e, extension);
}

void FileNamesTest::sanitizeFolderName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("folder");
    QTest::addRow("colon slash question") << "Tur: Oslo/Bergen?" << "Tur Oslo Bergen";
    QTest::addRow("every forbidden character") << R"(a\b/c:d*e?f"g<h>i|j)" << "a b c d e f g h i j";
    QTest::addRow("runs collapse, ends trimmed") << "  Sommer \t\n 2026  " << "Sommer 2026";
    QTest::addRow("trailing points and spaces") << "Hytta. . ." << "Hytta";
    QTest::addRow("only forbidden, points, spaces") << R"( ?:* . / . )" << "bilder";
    QTest::addRow("empty") << "" << "bilder";
    QTest::addRow("unicode space") << u"Tur\u00a0til\u2003fjells"_qs << "Tur til fjells";
    QTest::addRow("leading points stay") << "..Ferie" << "..Ferie";
    QTest::addRow("Norwegian letters stay") << u"Blåbærtur på Ål"_qs << u"Blåbærtur på Ål"_qs;
    QTest::addRow("device name") << "NUL" << "_NUL";
    QTest::addRow("device name with extension") << "con.txt" << "_con.txt";
    QTest::addRow("numbered device name") << "Com1" << "_Com1";
    QTest::addRow("not a device name") << "COM10" << "COM10";
    QTest::addRow("device name after cleaning") << " aux?. " << "_aux";
    QTest::addRow("control characters") << u"Tur\u0001til\u001fOslo\u007f"_qs << u"Tur til Oslo\u007f"_qs;
    QTest::addRow("only control characters") << u"\u0007\u0000"_qs << "bilder";
    QTest::addRow("longer than a name may be") << QString(300, u'a') << QString(200, u'a');
    QTest::addRow("cut before a surrogate pair")
        << QString(199, u'a') + u"😀"_qs + QString(50, u'b') << QString(199, u'a');
    QTest::addRow("cut leaves no trailing point") << QString(198, u'a') + " .b" + QString(50, u'c')
                                                  << QString(198, u'a');
}

void FileNamesTest::sanitizeFolderName()
{
    QFETCH(QString, title);
    QFETCH(QString, folder);
    QCOMPARE(::sanitizeFolderName(title), folder);
}

void FileNamesTest::takenNamesAreSharedByFoldersTheFileSystemHoldsEqual()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("Hytta"));
    QFile existing(dir.filePath("Hytta/a.jpg"));
    QVERIFY(existing.open(QIODevice::WriteOnly));

    // Case-insensitive, as on Windows: "hytta" is the folder "Hytta", listed once.
    TakenNamesByFolder windows(Qt::CaseInsensitive);
    FileNameSet& first = windows.namesIn(dir.filePath("Hytta"));
    QVERIFY(first.contains("A.JPG"));
    first.insert("b.jpg");
    QCOMPARE(&windows.namesIn(dir.filePath("hytta")), &first);
    QCOMPARE(&windows.namesIn(dir.filePath("HYTTA/")), &first);
    QCOMPARE(::uniqueFilename("B.jpg", windows.namesIn(dir.filePath("hytta"))), "B (2).jpg");

    // Case-sensitive: two folders, each with its own names.
    TakenNamesByFolder linux(Qt::CaseSensitive);
    FileNameSet& upper = linux.namesIn(dir.filePath("Hytta"));
    QVERIFY(upper.contains("a.jpg") && !upper.contains("A.JPG"));
    QVERIFY(&linux.namesIn(dir.filePath("hytta")) != &upper);
    QVERIFY(!linux.namesIn(dir.filePath("hytta")).contains("a.jpg"));
}

void FileNamesTest::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addRow("0") << qint64(0) << "0 B";
    QTest::addRow("1023") << qint64(1023) << "1023 B";
    QTest::addRow("1024") << qint64(1024) << "1 KB";
    QTest::addRow("1536 rounds up") << qint64(1536) << "2 KB";
    QTest::addRow("1048575") << qint64(1048575) << "1024 KB";
    QTest::addRow("1048576") << qint64(1048576) << "1.0 MB";
    QTest::addRow("2.5 MB") << qint64(2621440) << "2.5 MB";
    QTest::addRow("5 GB") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
}

void FileNamesTest::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::formatSize(bytes), text);
}

void FileNamesTest::looksLikeImage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("image");
    QTest::addRow("upper-case JPG") << "/home/kari/IMG_0001.JPG" << true;
    QTest::addRow("heic") << "C:\\Bilder\\a.heic" << true;
    QTest::addRow("tiff") << "scan.tiff" << true;
    QTest::addRow("video") << "/home/kari/clip.mp4" << false;
    QTest::addRow("text") << "/home/kari/notes.txt" << false;
    QTest::addRow("folder without point") << "/home/kari/Bilder" << false;
    QTest::addRow("point in folder only") << "/home/kari/ferie.jpg/bilder" << false;
    QTest::addRow("ends with point") << "photo." << false;
}

void FileNamesTest::looksLikeImage()
{
    QFETCH(QString, path);
    QFETCH(bool, image);
    QCOMPARE(::looksLikeImage(path), image);
}

void FileNamesTest::fileNameOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("separators");
    QTest::addColumn<QString>("name");
    QTest::addRow("windows path") << R"(C:\Users\Kari\IMG_1.jpg)" << R"(\/)" << "IMG_1.jpg";
    QTest::addRow("windows mixed") << R"(C:\Users\Kari/Bilder\a.png)" << R"(\/)" << "a.png";
    QTest::addRow("unix path") << "/home/kari/IMG_1.jpg" << "/" << "IMG_1.jpg";
    QTest::addRow("unix backslash is a character") << R"(/home/kari/a\b.jpg)" << "/" << R"(a\b.jpg)";
    QTest::addRow("no separator") << "IMG_1.jpg" << "/" << "IMG_1.jpg";
}

void FileNamesTest::fileNameOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, separators);
    QFETCH(QString, name);
    QCOMPARE(::fileNameOfPath(path, separators), name);
}

void FileNamesTest::storageObjectNames()
{
    const qint64 stamp = 1714550400123;
    QCOMPARE(originalObjectPath(u"g"_qs, u"r"_qs, u"m"_qs, stamp, 0, u"Ferie på Ålesund (2).jpg"),
             u"g/r/m/1714550400123-0-Ferie_p___lesund__2_.jpg"_qs);
    QCOMPARE(thumbnailObjectPath(u"g"_qs, u"r"_qs, u"m"_qs, stamp, 12), u"g/r/m/1714550400123-12-thumb.jpg"_qs);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = uploadStamp();
    QVERIFY(now >= before && now <= QDateTime::currentMSecsSinceEpoch());
}

void FileNamesTest::safeStorageNameReplacesEveryUnitOutsideTheSafeSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::addRow("safe set unchanged") << "Az09_.-x.JPG" << "Az09_.-x.JPG";
    QTest::addRow("spaces and slashes") << "a b/c\\d.jpg" << "a_b_c_d.jpg";
    QTest::addRow("traversal stays one segment") << "../../etc" << ".._.._etc";
    QTest::addRow("emoji is two units") << u"😀.png"_qs << "__.png";
}

void FileNamesTest::safeStorageNameReplacesEveryUnitOutsideTheSafeSet()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(safeStorageName(name), safe);
}

QTEST_GUILESS_MAIN(FileNamesTest)
#include "file_names_test.moc"

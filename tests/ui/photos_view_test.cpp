#include "../support/fake_repository.h"
#include "main/app_root.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/shared/photo_viewer_controller.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(PictallyPlugin)

namespace {

QStringList g_warnings;

// Warnings of the views; the app's own logging and the sound system a headless machine
// lacks are expected.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    const bool expected = category.startsWith("pictally.") || category.startsWith("qt.multimedia")
                          || message.contains(u"XDG_RUNTIME_DIR") || message.contains(u"PulseAudio")
                          || message.contains(u"RHI");
    if (type != QtDebugMsg && type != QtInfoMsg && !expected) {
        g_warnings.append(message);
    }
}

const QString photo1 = "g1/r1/m1/1-0-IMG_1.jpg";
const QString video = "g1/r1/m1/1-1-clip.mp4";
const QString photo2 = "g1/r1/m2/1-0-IMG_2.jpg";

} // namespace

// The photos tab and the viewer on screen, offscreen: they load without a QML warning, a
// tile opens the viewer, the arrow keys step through the group, a video plays in place,
// and Esc closes the viewer.
class PhotosViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tileOpensTheViewerWhichStepsAndCloses();
    void gridSignsOnlyTheTilesItShows();
    void keysRightAfterASheetOrOverATipReachTheViewer();
    void videoThatCannotPlayOffersTheOriginal();

private:
    [[nodiscard]] QQuickItem* currentPage() const;
    // Loads the store and shows the root window, 900 by 700.
    void showWindow(QQuickWindow*& window);

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_preferences;
    FakeRepository m_repository;
    std::unique_ptr<AppRoot> m_root;
};

void PhotosViewTest::init()
{
    g_warnings.clear();
    qInstallMessageHandler(collectWarnings);
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_repository = FakeRepository();
    m_repository.userId = "me";
    m_repository.snapshot.groups = {Group{.id = "g1", .name = "Hytta", .ownerId = "me",
                                          .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"},
                                                      Member{.id = "m2", .name = "Ola", .claimedByUserId = "u2"}}}};
    m_repository.snapshot.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Tur",
                                                   .createdByMemberId = "m1", .createdAt = QDateTime::currentDateTime()}};
    m_repository.snapshot.responses = {RequestResponse("r1", "m1", ResponseType::photos, {}, {photo1, video}),
                                       RequestResponse("r1", "m2", ResponseType::photos, {}, {photo2})};
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(m_dir.filePath("p.jpg"));
    const QString picture = QUrl::fromLocalFile(m_dir.filePath("p.jpg")).toString();
    m_repository.urls = {{photo1, picture}, {photo2, picture},
                         {video, QUrl::fromLocalFile(QStringLiteral(PICTALLY_FIXTURES "/clip.mp4")).toString()}};
    m_root = std::make_unique<AppRoot>(m_repository, *m_preferences, "/", m_dir.filePath("thumbs"));
}

void PhotosViewTest::cleanup()
{
    m_root.reset();
    qInstallMessageHandler(nullptr);
}

QQuickItem* PhotosViewTest::currentPage() const
{
    for (auto* item : m_root->window()->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickStackView")) {
            return item->property("currentItem").value<QQuickItem*>();
        }
    }
    return nullptr;
}

void PhotosViewTest::showWindow(QQuickWindow*& window)
{
    loadBundledFonts();
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void PhotosViewTest::tileOpensTheViewerWhichStepsAndCloses()
{
    QQuickWindow* window = nullptr;
    showWindow(window);
    QVERIFY(window);

    // The tab, put on the home screen the way the group screen holds it.
    QQmlComponent component(&m_root->engine());
    component.setData("import Pictally\nPhotosTab { anchors.fill: parent; groupId: \"g1\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* tab = qobject_cast<QQuickItem*>(object.get());
    QVERIFY2(tab, qPrintable(component.errorString()));
    tab->setParentItem(currentPage());
    auto* controller = tab->findChild<PhotosTabController*>();
    QVERIFY(controller);
    QCOMPARE(controller->downloadAllLabel(), "Last ned alle bilder og video (3)");
    QTRY_COMPARE(controller->model()->rowCount(), 3);

    controller->open(0);
    QTRY_COMPARE(currentPage()->property("entry").value<RouteEntry>().screen, Screen::PhotoViewerPage);
    QTest::qWait(300);
    const auto storagePath = [&] {
        for (auto* child : currentPage()->findChildren<QObject*>()) {
            if (child->inherits("PhotoViewerController")) {
                return child->property("storagePath").toString();
            }
        }
        return QString();
    };
    QCOMPARE(storagePath(), photo1);

    QTest::keyClick(window, Qt::Key_Right);
    QTRY_COMPARE(storagePath(), video);
    QQuickItem* player = nullptr;
    QTRY_VERIFY((player = [&]() -> QQuickItem* {
        for (auto* item : currentPage()->findChildren<QQuickItem*>()) {
            if (item->property("framesShown").isValid()) {
                return item;
            }
        }
        return nullptr;
    }()));
    QTRY_VERIFY_WITH_TIMEOUT(player->property("framesShown").toInt() > 0, 20000);

    QTest::keyClick(window, Qt::Key_Right);
    QTRY_COMPARE(storagePath(), photo2);
    QTest::keyClick(window, Qt::Key_Right);
    QCOMPARE(storagePath(), photo2);

    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_COMPARE(currentPage()->property("entry").value<RouteEntry>().screen, Screen::HomePage);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void PhotosViewTest::gridSignsOnlyTheTilesItShows()
{
    // 600 photos with thumbnails in one request.
    constexpr int count = 600;
    QStringList originals;
    QStringList thumbs;
    const QString picture = m_repository.urls.value(photo1);
    m_repository.urls.clear();
    for (int i = 0; i < count; ++i) {
        originals.append(QStringLiteral("g1/r1/m1/1-%1-IMG_%1.jpg").arg(i));
        thumbs.append(QStringLiteral("g1/r1/m1/1-%1-thumb.jpg").arg(i));
        m_repository.urls.insert(thumbs.last(), picture);
    }
    m_repository.snapshot.responses = {RequestResponse("r1", "m1", ResponseType::photos, {}, originals, thumbs)};

    QQuickWindow* window = nullptr;
    showWindow(window);
    QVERIFY(window);
    QVERIFY(m_repository.signedBatches.isEmpty());

    QQmlComponent component(&m_root->engine());
    component.setData("import Pictally\nPhotosTab { anchors.fill: parent; groupId: \"g1\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* tab = qobject_cast<QQuickItem*>(object.get());
    QVERIFY2(tab, qPrintable(component.errorString()));
    tab->setParentItem(currentPage());
    QTRY_COMPARE(tab->findChild<PhotosTabController*>()->model()->rowCount(), count);

    // The first screenful and one screen ahead are signed, in a few batches, and nothing
    // further down: at most 7 columns of about 14 rows in a window 700 high.
    QTRY_VERIFY(m_repository.signedNames().contains(thumbs.first()));
    QTest::qWait(300);
    const auto signedIndices = [&] {
        QList<qsizetype> indices;
        for (const auto& name : m_repository.signedNames()) {
            indices.append(thumbs.indexOf(name));
        }
        return indices;
    };
    const auto first = signedIndices();
    QVERIFY2(!first.contains(-1), "only thumbnails are signed for the grid");
    QVERIFY2(*std::ranges::max_element(first) < 7 * 14, qPrintable(QString::number(first.size())));
    QCOMPARE(QSet<qsizetype>(first.cbegin(), first.cend()).size(), first.size());
    QVERIFY(m_repository.signedBatches.size() <= first.size() / 2);

    // Scrolled to the end, the last tiles are signed; the middle of the group never was.
    QQuickItem* grid = nullptr;
    for (auto* item : tab->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickGridView")) {
            grid = item;
        }
    }
    QVERIFY(grid);
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_VERIFY(m_repository.signedNames().contains(thumbs.last()));
    QTest::qWait(300);
    const auto all = signedIndices();
    QVERIFY(!all.contains(count / 2));
    QVERIFY2(all.size() < 2 * 7 * 14, qPrintable(QString::number(all.size())));
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

void PhotosViewTest::keysRightAfterASheetOrOverATipReachTheViewer()
{
    QQuickWindow* window = nullptr;
    showWindow(window);
    QVERIFY(window);
    const auto screen = [&] { return currentPage()->property("entry").value<RouteEntry>().screen; };
    const auto find = [&](auto matches) -> QQuickItem* {
        for (auto* item : currentPage()->findChildren<QQuickItem*>()) {
            if (matches(item)) {
                return item;
            }
        }
        return nullptr;
    };
    const auto infoButton = [&] {
        return find([](QQuickItem* item) {
            return item->inherits("QQuickToolButton") && item->property("text").toString() == "Bildeinfo";
        });
    };
    const auto openViewer = [&] {
        m_root->router().push("/foto", QVariantList{photo1, "Hytta", "g1"});
        QTRY_COMPARE(screen(), Screen::PhotoViewerPage);
        QTRY_VERIFY(infoButton() && infoButton()->isEnabled());
    };

    // Esc, Esc with the details sheet open: the first closes the sheet, the second the viewer.
    openViewer();
    QVERIFY(QMetaObject::invokeMethod(infoButton(), "clicked"));
    QObject* sheet = nullptr;
    QTRY_VERIFY((sheet = [&]() -> QObject* {
        for (auto* object : window->findChildren<QObject*>()) {
            if (object->inherits("QQuickPopup") && object->property("opened").toBool()) {
                return object;
            }
        }
        return nullptr;
    }()));
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_COMPARE(screen(), Screen::HomePage);
    QVERIFY(!sheet->property("visible").toBool());

    // Esc while the pointer rests on a button and its tip shows.
    openViewer();
    QQuickItem* button = infoButton();
    // As hovering it would (the offscreen platform has no pointer to hover with).
    QQmlExpression showTip(qmlContext(button), button, "ToolTip.visible = true");
    showTip.evaluate();
    QVERIFY(!showTip.hasError());
    QTRY_VERIFY([&] {
        for (auto* object : m_root->engine().findChildren<QObject*>()) {
            if (object->inherits("QQuickToolTip") && object->property("visible").toBool()) {
                return true;
            }
        }
        for (auto* object : window->findChildren<QObject*>()) {
            if (object->inherits("QQuickToolTip") && object->property("visible").toBool()) {
                return true;
            }
        }
        return false;
    }());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_COMPARE(screen(), Screen::HomePage);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

// Bytes no decoder reads (a codec the system lacks looks the same to the player): the viewer
// says so and offers the original instead of a black page.
void PhotosViewTest::videoThatCannotPlayOffersTheOriginal()
{
    QFile broken(m_dir.filePath("broken.mp4"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    m_repository.urls.insert(video, QUrl::fromLocalFile(broken.fileName()).toString());
    QCoro::waitFor(m_root->load());
    QVERIFY(m_root->show());
    auto* window = qobject_cast<QQuickWindow*>(m_root->window());
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    m_root->router().push("/foto", viewerExtra(video, "Hytta", "g1"));

    QQuickItem* player = nullptr;
    QTRY_VERIFY((player = [&]() -> QQuickItem* {
        for (auto* item : window->findChildren<QQuickItem*>()) {
            if (item->property("framesShown").isValid()) {
                return item;
            }
        }
        return nullptr;
    }()));
    QTRY_VERIFY_WITH_TIMEOUT(player->property("failed").toBool(), 20000);
    QObject* offer = nullptr;
    for (auto* item : player->findChildren<QQuickItem*>()) {
        if (item->property("actionText").toString() == u"Last ned original" && item->isVisible()) {
            offer = item;
        }
    }
    QVERIFY(offer);
    QCOMPARE(offer->property("title").toString(), u"Kan ikke spille av videoen"_qs);
    QCOMPARE(player->property("framesShown").toInt(), 0);
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

QTEST_MAIN(PhotosViewTest)
#include "photos_view_test.moc"

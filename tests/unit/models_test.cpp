#include <QTest>
class ModelsTest : public QObject { Q_OBJECT private Q_SLOTS: void placeholder() {} };
QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"

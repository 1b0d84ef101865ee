#include <QTest>
class TstShow : public QObject { Q_OBJECT };
QTEST_MAIN(TstShow)
#include "tst_show.moc"

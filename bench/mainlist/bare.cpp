// The bare Qt program the start of zelmoran is timed against: a 720x520
// window holding an empty QTableView, and nothing else linked. It is a
// program of its own so that it pays only for Qt, not for the benchmark's
// libraries.
#include <QApplication>
#include <QMainWindow>
#include <QTableView>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QMainWindow w;
    w.resize(720, 520);
    w.setCentralWidget(new QTableView(&w));
    w.show();
    return QApplication::exec();
}

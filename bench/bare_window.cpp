// The yardstick for start-up: a bare Qt Quick window of the same stack
// (Material style, one page with a label and a button), which reports its
// first frame and leaves.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Started before the application object exists, so its construction and the QML compilation
    // count towards the figure.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    // Must come before any QML that imports Qt Quick Controls is loaded; the style cannot change
    // afterwards.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 960);
    view.setInitialProperties({});
    QQmlComponent component(view.engine());
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Controls.Material
        Page {
            Material.theme: Material.Light
            Column {
                anchors.centerIn: parent
                spacing: 16
                Label { text: "Hello"; font.pixelSize: 28 }
                Button { text: "Sign In" }
                TextField { placeholderText: "Email" }
            }
        })", QUrl());
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The view did not load this item itself, so its resize mode does not apply; parent and size
    // are set by hand.
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(900, 960));
    // Connected before show() so the first swap is not missed. A threaded render loop emits this
    // off the main thread; the app context brings the handler back to it.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
        std::printf("first_frame_ms: %lld\n", static_cast<long long>(sinceStart.elapsed()));
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QGuiApplication::quit);
    }, Qt::SingleShotConnection);
    view.show();
    return app.exec();
}

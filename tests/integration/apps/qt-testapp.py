#!/usr/bin/python3
# A small Qt 5 application for the tests that need a real accessible Qt application: a
# window with a button that reports where the button is on screen.
#
#   qt-testapp.py [--title T] [--button LABEL] [--at X Y] [--menu]
#
# Once the window is on screen it prints:
#   widget button X Y W H        (the button, in root coordinates)
#   widget menu X Y W H          (with --menu: the menu bar's "File" item)
#   ready PID XID                (the process and its window)
# and "clicked" for each click on the button. With --menu, once the "File" menu opens:
# "widget menuitem X Y W H" (its "Open Recent" item); on that item's activation:
# "activated".
import argparse
import os
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QMenuBar, QPushButton, QVBoxLayout, QWidget


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Quillory Qt Test")
    parser.add_argument("--button", default="Press Me")
    parser.add_argument("--at", nargs=2, type=int, default=(100, 100))
    parser.add_argument("--menu", action="store_true")
    options = parser.parse_args()

    app = QApplication(sys.argv[:1])
    window = QWidget()
    window.setWindowTitle(options.title)
    layout = QVBoxLayout(window)
    bar = None
    if options.menu:
        bar = QMenuBar(window)
        menu = bar.addMenu("File")
        actions = {label: menu.addAction(label) for label in ("New Window", "Open Recent", "Close")}
        actions["Open Recent"].triggered.connect(lambda: print("activated", flush=True))

        def reportItem():
            r = menu.actionGeometry(actions["Open Recent"])
            origin = menu.mapToGlobal(r.topLeft())
            print(f"widget menuitem {origin.x()} {origin.y()} {r.width()} {r.height()}", flush=True)

        # Shown is not yet placed: report once the popup has its position.
        menu.aboutToShow.connect(lambda: QTimer.singleShot(200, reportItem))
        layout.setMenuBar(bar)
    button = QPushButton(options.button)
    button.setMinimumSize(160, 48)
    layout.addWidget(button)
    window.move(*options.at)
    window.resize(240, 120)

    def clicked():
        print("clicked", flush=True)

    button.clicked.connect(clicked)

    def report():
        origin = button.mapToGlobal(button.rect().topLeft())
        print(f"widget button {origin.x()} {origin.y()} {button.width()} {button.height()}", flush=True)
        if bar:
            r = bar.actionGeometry(bar.actions()[0])
            at = bar.mapToGlobal(r.topLeft())
            print(f"widget menu {at.x()} {at.y()} {r.width()} {r.height()}", flush=True)
        print(f"ready {os.getpid()} {int(window.winId())}", flush=True)

    window.show()
    # Once the window manager has placed the window, its position is final.
    QTimer.singleShot(500, report)
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()

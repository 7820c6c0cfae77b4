import QtQuick 2.15

Rectangle {
    anchors.fill: parent
    color: "white"

    Text {
        anchors.centerIn: parent
        text: "Hello from AppLoad"
        font.pixelSize: 64
    }
}

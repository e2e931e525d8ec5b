// The QR code of the pairing URL (only while running) or its placeholder, beside the pairing instructions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: panel

    required property var redraw
    required property QtObject server
    required property QtObject bridge
    required property color secondary
    required property int headlineSize

    // Recomputed on every redraw: the host name and the pairing URL are asked for afresh.
    readonly property string qrSource: {
        redraw;
        return bridge.qrSource(server.running, server.key);
    }
    readonly property bool showQr: qrSource !== "" && qrImage.status === Image.Ready

    spacing: 18

    Item {
        implicitWidth: 190
        implicitHeight: 190

        Rectangle {
            objectName: "qrCode"
            anchors.fill: parent
            visible: panel.showQr
            radius: 10
            color: "white"
            Accessible.name: qsTr("Pairing QR code")
            Accessible.role: Accessible.Graphic

            Image {
                id: qrImage
                anchors.fill: parent
                anchors.margins: 10
                source: panel.qrSource
                cache: false
                smooth: false
                mipmap: false
                fillMode: Image.Stretch
            }
        }

        Rectangle {
            objectName: "qrPlaceholder"
            anchors.fill: parent
            visible: !panel.showQr
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.05)

            Label {
                anchors.centerIn: parent
                text: qsTr("Start Companion\nto show QR code")
                horizontalAlignment: Text.AlignHCenter
                color: panel.secondary
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: qsTr("Pair your iPad")
            font.pixelSize: panel.headlineSize
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("Open Link in Quillmote, tap Scan QR Code, and point your iPad at this code.")
            wrapMode: Text.WordWrap
            color: panel.secondary
        }
    }
}

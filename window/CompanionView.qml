// The companion's one window: status, pairing material, the scripting hint, the HID check and the two actions.
// Everything shown is bound to the controller's published fields, so any change redraws it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

ApplicationWindow {
    id: window

    required property QtObject server   // the Companion: state, key, running, keyboard
    required property QtObject bridge   // the WindowBridge

    property bool reveal: false
    property string hidResult: ""

    // Everything whose change redraws the window: derived values that depend on it are recomputed then.
    readonly property var redraw: [server.state, server.key, server.running, server.keyboard, reveal, hidResult]

    // Fonts and colours by role; sizes follow the desktop's text styles at one pixel per point.
    readonly property string mono: bridge.monospaceFamily
    readonly property color secondary: palette.placeholderText
    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int captionSize: 10
    readonly property int headlineSize: 13

    title: qsTr("Quillmote Companion")
    width: 560
    height: 530
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: 530
    maximumHeight: 530
    visible: true

    // A permission granted while the window was away shows up when the user comes back.
    onActiveChanged: server.keyboard = bridge.accessibilityTrusted()

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Label {
                text: qsTr("QUILLMOTE")
                font.pixelSize: 25
                font.weight: Font.Light
                font.letterSpacing: 4
            }
            Label {
                text: qsTr("▮▮▮")
                color: "red"
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "status"
                text: window.server.state
                font.family: window.mono
                font.pixelSize: window.calloutSize
                color: window.server.running ? "green" : window.secondary
            }
        }

        Label {
            text: qsTr("MAC COMPANION  /  DAVINCI RESOLVE")
            font.family: window.mono
            font.pixelSize: window.captionSize
            font.letterSpacing: 2
            color: window.secondary
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: window.palette.mid
        }

        PairingPanel {
            redraw: window.redraw
            server: window.server
            bridge: window.bridge
            secondary: window.secondary
            headlineSize: window.headlineSize
        }

        PairingDetails {
            redraw: window.redraw
            server: window.server
            bridge: window.bridge
            reveal: window.reveal
            secondary: window.secondary
            mono: window.mono
            bodySize: window.bodySize
            captionSize: window.captionSize
        }

        CheckBox {
            objectName: "revealToggle"
            implicitHeight: 17
            text: qsTr("Show pairing key")
            checked: window.reveal
            enabled: window.server.running
            onToggled: window.reveal = checked
        }

        Label {
            objectName: "scriptingHint"
            Layout.fillWidth: true
            text: qsTr("In Resolve Studio, set External scripting to Local and open a project.")
            wrapMode: Text.WordWrap
            color: window.secondary
        }

        // The HID check row, and below it the flexible space that pushes the action row to the bottom edge.
        // One element for both, so the space adds no spacing of its own: with it the column would not fit.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: hidRow.implicitHeight

            // As wide as the column, so a result longer than the room beside the button wraps within it.
            RowLayout {
                id: hidRow
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                PushButton {
                    objectName: "hidCheckButton"
                    text: qsTr("Check Virtual HID")
                    onClicked: window.hidResult = window.bridge.checkVirtualHid()
                }
                Label {
                    objectName: "hidResult"
                    Layout.fillWidth: true
                    visible: window.hidResult !== ""
                    text: window.hidResult
                    wrapMode: Text.WordWrap
                    font.pixelSize: window.captionSize
                    color: window.secondary
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            PushButton {
                objectName: "accessibilityButton"
                text: window.server.keyboard ? qsTr("Accessibility enabled") : qsTr("Enable Accessibility access")
                enabled: !window.server.keyboard
                onClicked: window.server.requestAccessibility()
            }
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "startStopButton"
                text: window.server.running ? qsTr("Stop Companion") : qsTr("Start Companion")
                highlighted: true
                onClicked: {
                    if (window.server.running)
                        window.server.stop()
                    else
                        window.server.start()
                }
            }
        }
    }
}

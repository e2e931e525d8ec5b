// The host name and the pairing key, each selectable and with its Copy button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

GridLayout {
    id: details

    required property var redraw
    required property QtObject server
    required property QtObject bridge
    required property bool reveal
    required property color secondary
    required property string mono
    required property int bodySize
    required property int captionSize

    // Asked afresh on every redraw.
    readonly property string hostName: {
        redraw;
        return bridge.macHostName();
    }
    readonly property string keyDisplay: server.key === "" ? qsTr("Start the companion")
                                        : reveal ? server.key
                                        : "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"

    Layout.fillWidth: true
    columns: 3
    columnSpacing: 15
    rowSpacing: 12

    Label {
        text: qsTr("Mac hostname")
        color: details.secondary
    }
    TextInput {
        objectName: "hostNameValue"
        Layout.fillWidth: true
        text: details.hostName
        readOnly: true
        selectByMouse: true
        font.family: details.mono
        font.pixelSize: details.bodySize
        color: details.palette.windowText
        selectionColor: details.palette.highlight
        selectedTextColor: details.palette.highlightedText
    }
    PushButton {
        objectName: "hostNameCopy"
        text: qsTr("Copy")
        onClicked: details.bridge.copyToPasteboard(details.bridge.macHostName())
    }

    Label {
        text: qsTr("Pairing key")
        color: details.secondary
    }
    // One line, elided in the middle when it does not fit; while it fits, a read-only input makes it selectable.
    Item {
        Layout.fillWidth: true
        implicitHeight: keyText.implicitHeight
        Text {
            id: keyText
            objectName: "keyValue"
            anchors.fill: parent
            text: details.keyDisplay
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: details.mono
            font.pixelSize: details.captionSize
            color: details.palette.windowText
            opacity: truncated ? 1 : 0
        }
        TextInput {
            objectName: "keySelectable"
            anchors.fill: parent
            visible: !keyText.truncated
            text: details.keyDisplay
            readOnly: true
            selectByMouse: true
            font: keyText.font
            color: details.palette.windowText
            selectionColor: details.palette.highlight
            selectedTextColor: details.palette.highlightedText
        }
    }
    PushButton {
        objectName: "keyCopy"
        text: qsTr("Copy")
        enabled: details.server.running
        onClicked: details.bridge.copyToPasteboard(details.server.key)
    }
}

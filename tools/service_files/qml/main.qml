import QtQuick 2.0
import QtQuick.Controls 1.0
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.3
import Qt.labs.platform 1.1

// The service-file window. Every item carries its id as objectName so tests can find it. Long
// texts wrap within the window's width instead of being cut at its edges.
ApplicationWindow {
    id: window
    visible: true
    width: 330
    height: 400
    minimumWidth: 330
    // Grows when a pane needs more room than 400 pixels (large system fonts), rather than cut
    // off the texts at the bottom.
    minimumHeight: Math.max(400, content.implicitHeight)
    onMinimumHeightChanged: if (height < minimumHeight) height = minimumHeight
    title: "Dorvish Tool V" + dorvish.getVersion()

    readonly property string supportAddress: "support@ondara.example"
    readonly property int textMargin: 10

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: 30

        Text {
            id: instructions
            objectName: "instructions"
            text: "Please select where to store service file"
            font.pointSize: 11
            font.bold: true
            color: "black"
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.leftMargin: window.textMargin
            Layout.rightMargin: window.textMargin
            Layout.topMargin: 10
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        }

        Button {
            id: browse
            objectName: "browse"
            text: "Browse"
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: {
                generated.visible = false
                failed.visible = false
                fileDialog.open()
            }
        }

        Text {
            id: filename
            objectName: "filename"
            text: ""
            color: "grey"
            font.italic: true
            font.pointSize: 10
            wrapMode: Text.WrapAnywhere
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.leftMargin: window.textMargin
            Layout.rightMargin: window.textMargin
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        }

        Button {
            id: generate
            objectName: "generate"
            text: "Generate"
            enabled: false
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: {
                console.log("Generating...")
                busyIndicator.visible = true
                generate.enabled = false
                generated.visible = false
                failed.visible = false
                browse.enabled = false
                dorvish.generateServiceFile(fileDialog.file.toString())
            }
        }

        ColumnLayout {
            id: busyIndicator
            objectName: "busyIndicator"
            visible: false
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop

            Text {
                objectName: "busyText"
                text: "This might take few minutes please be patient"
                color: "grey"
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: window.textMargin
                Layout.rightMargin: window.textMargin
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
            BusyIndicator {
                running: true
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
        }

        ColumnLayout {
            id: generated
            objectName: "generated"
            visible: false
            spacing: 10
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop

            Text {
                objectName: "generatedText"
                text: "File generated successfully!"
                color: "green"
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: window.textMargin
                Layout.rightMargin: window.textMargin
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
            Image {
                source: "/ressources/completed.png"
                fillMode: Image.PreserveAspectFit
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
        }

        ColumnLayout {
            id: failed
            objectName: "failed"
            visible: false
            spacing: 10
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop

            Text {
                objectName: "failedText"
                text: "File failed to generate! Contact support!"
                color: "red"
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: window.textMargin
                Layout.rightMargin: window.textMargin
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
            Image {
                source: "/ressources/fail.png"
                Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            }
        }

        Text {
            id: support
            objectName: "support"
            text: "Please send the generated file to " + window.supportAddress
            font.pointSize: 10
            color: "black"
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.leftMargin: window.textMargin
            Layout.rightMargin: window.textMargin
            Layout.bottomMargin: 10
            Layout.alignment: Qt.AlignHCenter | Qt.AlignBottom
        }
    }

    Connections {
        target: dorvish
        function onGenerationSuccess() {
            console.log("Generated")
            generated.visible = true
            busyIndicator.visible = false
            generate.enabled = true
            browse.enabled = true
        }
    }

    Connections {
        target: dorvish
        function onGenerationFail(s) {
            console.log("Failed to generate")
            console.log(s)
            failed.visible = true
            busyIndicator.visible = false
            generate.enabled = true
            browse.enabled = true
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Choose where to write the service file"
        fileMode: FileDialog.SaveFile
        folder: StandardPaths.writableLocation(StandardPaths.DesktopLocation)
        nameFilters: ["OndaraServiceFile (*.zip)"]
        defaultSuffix: "zip"
        acceptLabel: "Select"
        onAccepted: {
            generate.enabled = true
            filename.text = fileDialog.file.toString().replace(/\\/g, "/").replace(/^.*\//, "")
        }
        onRejected: generate.enabled = false
    }

    // Proposed once, when the window opens: the name carries the time the window was opened.
    Component.onCompleted: fileDialog.currentFile = fileDialog.folder + "/" + dorvish.getHostname() + "-"
                                                    + dorvish.getDate() + ".zip"
}

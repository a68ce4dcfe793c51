<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::net::Actions</name>
    <message>
        <location filename="../online_services.cpp" line="72" />
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="73" />
        <source>Online services and language</source>
        <translation>Online-Dienste und Sprache</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="74" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="75" />
        <source>Open the help (F1)</source>
        <translation>Hilfe öffnen (F1)</translation>
    </message>
</context>
<context>
    <name>undelix::net::OnlineServices</name>
    <message>
        <location filename="../online_services.cpp" line="205" />
        <source>A new version of %1 is available. We recommend installing this important update.</source>
        <translation>Eine neue Version von %1 ist verfügbar. Wir empfehlen, dieses wichtige Update zu installieren.</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="207" />
        <source>Would you like to download this free update?</source>
        <translation>Möchten Sie dieses kostenlose Update herunterladen?</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="260" />
        <source>The update was downloaded and its SHA-256 checksum verified:
%1

Undelix does not run downloaded files. Close Undelix and install the update from this folder.</source>
        <translation>Das Update wurde heruntergeladen und seine SHA-256-Prüfsumme geprüft:
%1

Undelix führt heruntergeladene Dateien nicht aus. Schließen Sie Undelix und installieren Sie das Update aus diesem Ordner.</translation>
    </message>
    <message>
        <location filename="../online_services.cpp" line="370" />
        <source>No help pages were found in %1.</source>
        <translation>In %1 wurden keine Hilfeseiten gefunden.</translation>
    </message>
</context>
<context>
    <name>undelix::net::NoticeWindow</name>
    <message>
        <location filename="../notice_window.cpp" line="68" />
        <location filename="../notice_window.cpp" line="86" />
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <location filename="../notice_window.cpp" line="73" />
        <location filename="../notice_window.cpp" line="81" />
        <location filename="../notice_window.cpp" line="87" />
        <source>Info</source>
        <translation>Info</translation>
    </message>
</context>
<context>
    <name>undelix::net::HelpWindow</name>
    <message>
        <location filename="../notice_window.cpp" line="111" />
        <location filename="../notice_window.cpp" line="146" />
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../notice_window.cpp" line="121" />
        <location filename="../notice_window.cpp" line="148" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../notice_window.cpp" line="144" />
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <location filename="../notice_window.cpp" line="145" />
        <source>Contents</source>
        <translation>Inhalt</translation>
    </message>
</context>
<context>
    <name>undelix::net::OptionsDialog</name>
    <message>
        <location filename="../options_dialog.cpp" line="94" />
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="95" />
        <source>Online services</source>
        <translation>Online-Dienste</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="96" />
        <source>&amp;Service address (update check, notices, online help):</source>
        <translation>&amp;Dienstadresse (Update-Suche, Hinweise, Online-Hilfe):</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="97" />
        <source>Send anonymous usage statistics</source>
        <translation>Anonyme Nutzungsstatistik senden</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="99" />
        <source>Once per start: product, version, a random installation number and the operating system. No file names, no drive contents.</source>
        <translation>Einmal je Start: Produkt, Version, eine zufällige Installationsnummer und das Betriebssystem. Keine Dateinamen, keine Laufwerksinhalte.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="101" />
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="102" />
        <source>&amp;Language:</source>
        <translation>&amp;Sprache:</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="103" />
        <source>As the system</source>
        <translation>Wie das System</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="104" />
        <source>A new language takes effect at the next start.</source>
        <translation>Eine neue Sprache gilt ab dem nächsten Start.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="105" />
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="106" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="113" />
        <source>Online services are off: no address is set, so nothing is sent.</source>
        <translation>Die Online-Dienste sind aus: Es ist keine Adresse eingetragen, daher wird nichts gesendet.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="115" />
        <source>Online services are on: update check, notices and online help use this address.</source>
        <translation>Die Online-Dienste sind an: Update-Suche, Hinweise und Online-Hilfe verwenden diese Adresse.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="117" />
        <source>This is not an http:// or https:// address; online services stay off.</source>
        <translation>Dies ist keine http://- oder https://-Adresse; die Online-Dienste bleiben aus.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="134" />
        <source>The service address must start with http:// or https:// and name a server, for example https://updates.example.org.</source>
        <translation>Die Dienstadresse muss mit http:// oder https:// beginnen und einen Server nennen, zum Beispiel https://updates.example.org.</translation>
    </message>
    <message>
        <location filename="../options_dialog.cpp" line="147" />
        <source>Please restart to change language</source>
        <translation>Bitte starten Sie neu, um die Sprache zu wechseln</translation>
    </message>
</context>
<context>
    <name>undelix::net::UpdateWindow</name>
    <message>
        <location filename="../update_window.cpp" line="203" />
        <source>Update available</source>
        <translation>Update verfügbar</translation>
    </message>
    <message>
        <location filename="../update_window.cpp" line="204" />
        <source>Downloading Update...</source>
        <translation>Update wird heruntergeladen...</translation>
    </message>
</context>
<context>
    <name>undelix::net::Update</name>
    <message>
        <location filename="../update_window.cpp" line="89" />
        <source>The update description gives no SHA-256 checksum, so the download cannot be checked. The update was not downloaded.</source>
        <translation>Die Update-Beschreibung nennt keine SHA-256-Prüfsumme, daher kann der Download nicht geprüft werden. Das Update wurde nicht heruntergeladen.</translation>
    </message>
    <message>
        <location filename="../update_window.cpp" line="95" />
        <source>The update description gives no valid download address. The update was not downloaded.</source>
        <translation>Die Update-Beschreibung nennt keine gültige Download-Adresse. Das Update wurde nicht heruntergeladen.</translation>
    </message>
    <message>
        <location filename="../update_window.cpp" line="128" />
        <source>The update cannot be saved as %1: %2</source>
        <translation>Das Update kann nicht als %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <location filename="../update_window.cpp" line="146" />
        <source>The update could not be downloaded from %1: %2</source>
        <translation>Das Update konnte nicht von %1 heruntergeladen werden: %2</translation>
    </message>
    <message>
        <location filename="../update_window.cpp" line="153" />
        <source>The downloaded update does not match its SHA-256 checksum and was deleted.
Expected: %1
Received: %2</source>
        <translation>Das heruntergeladene Update passt nicht zu seiner SHA-256-Prüfsumme und wurde gelöscht.
Erwartet: %1
Erhalten: %2</translation>
    </message>
</context>
</TS>
<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::net::Actions</name>
    <message>
        <location filename="../qn_services.cpp" line="72"/>
        <source>Options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="73"/>
        <source>Online services and language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="74"/>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="75"/>
        <source>Open the help (F1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::TOnlineServices</name>
    <message>
        <location filename="../qn_services.cpp" line="205"/>
        <source>A new version of %1 is available. We recommend installing this important update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="207"/>
        <source>Would you like to download this free update?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="260"/>
        <source>The update was downloaded and its SHA-256 checksum verified:
%1

Undelix does not run downloaded files. Close Undelix and install the update from this folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_services.cpp" line="370"/>
        <source>No help pages were found in %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::TfrmHTMLNotify_qn</name>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="67"/>
        <location filename="../qn_fmHTMLNotify.cpp" line="85"/>
        <source>&amp;OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="72"/>
        <location filename="../qn_fmHTMLNotify.cpp" line="80"/>
        <location filename="../qn_fmHTMLNotify.cpp" line="86"/>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::TfrmHelp_qn</name>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="110"/>
        <location filename="../qn_fmHTMLNotify.cpp" line="145"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="120"/>
        <location filename="../qn_fmHTMLNotify.cpp" line="147"/>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="143"/>
        <source>Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmHTMLNotify.cpp" line="144"/>
        <source>Contents</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::TfrmOptions_qn</name>
    <message>
        <location filename="../fmOptions.cpp" line="94"/>
        <source>Options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="95"/>
        <source>Online services</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="96"/>
        <source>&amp;Service address (update check, notices, online help):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="97"/>
        <source>Send anonymous usage statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="99"/>
        <source>Once per start: product, version, a random installation number and the operating system. No file names, no drive contents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="101"/>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="102"/>
        <source>&amp;Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="103"/>
        <source>As the system</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="104"/>
        <source>A new language takes effect at the next start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="105"/>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="106"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="113"/>
        <source>Online services are off: no address is set, so nothing is sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="115"/>
        <source>Online services are on: update check, notices and online help use this address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="117"/>
        <source>This is not an http:// or https:// address; online services stay off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="134"/>
        <source>The service address must start with http:// or https:// and name a server, for example https://updates.example.org.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../fmOptions.cpp" line="147"/>
        <source>Please restart to change language</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::TfrmUpdate_qn</name>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="203"/>
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="204"/>
        <source>Downloading Update...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::net::Update</name>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="89"/>
        <source>The update description gives no SHA-256 checksum, so the download cannot be checked. The update was not downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="95"/>
        <source>The update description gives no valid download address. The update was not downloaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="128"/>
        <source>The update cannot be saved as %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="146"/>
        <source>The update could not be downloaded from %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_fmUpdate.cpp" line="153"/>
        <source>The downloaded update does not match its SHA-256 checksum and was deleted.
Expected: %1
Received: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::FileSize</name>
    <message>
        <source>%1 GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Byte</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::Language</name>
    <message>
        <source>German</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Italian</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Polish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>French</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::ResultCode</name>
    <message>
        <source>No error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening volume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening MFT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid Handle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Volume closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MFT corrupt (sector fixup error)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sector corrupt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled by the user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::TLanguageFlag</name>
    <message>
        <source>Please restart to change language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language: %1 (click to switch; takes effect at the next start)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::TQuillonBorderlessForm</name>
    <message>
        <source>Maximize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::TQuillonHeaderBand</name>
    <message>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::TfrmInfo_qn</name>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About this Product</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undelix finds deleted files on FAT12, FAT16, FAT32 and NTFS volumes and copies them back out. The scanned drive or image is only ever read, never written.
Support: please describe the drive, the file system and what you tried.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Credits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Built with Qt %1 (LGPL).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

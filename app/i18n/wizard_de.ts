<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>undelix::TVxDriveListView</name>
    <message>
        <source>Only root or members of the group &quot;%1&quot; may read this device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only root or members of the group &quot;%1&quot; may read this file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only root may read this device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only root may read this file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, partition %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filesystem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Partition %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backing file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detecting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::Tfmnewscan</name>
    <message>
        <source>Cannot open %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please restart Undelix to change language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the drive to scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick the drive, partition or disk image the files were deleted from. It is only read, never written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open disk image...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activate FAT DeepScan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A DeepScan scans each sector for FAT directory signatures. Use this option if a normal scan doesn´t find the deleted file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Start Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This filesystem is not supported!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open disk image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disk images (*.img *.ima *.dd *.raw *.bin *.iso *.vfd);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found signatures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown files and folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please choose a drive.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 % completed...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The scan of %1 failed: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

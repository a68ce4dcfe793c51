<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>TFolderTreeModel</name>
    <message>
        <location filename="../frmFolders.cpp" line="79"/>
        <source>All deleted Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmFolders.cpp" line="94"/>
        <source>Recycle Bin</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app</name>
    <message>
        <location filename="../recovery.cpp" line="42"/>
        <source>Recovery cancelled: %1 of %2 item(s) recovered into %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="44"/>
        <source>%n item(s) recovered into %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="46"/>
        <source>%1 of %2 item(s) recovered into %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="48"/>
        <source>Not recovered:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="51"/>
        <source>and %n more</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::RunProgram</name>
    <message>
        <location filename="../qn_welcome.cpp" line="102"/>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qn_welcome.cpp" line="129"/>
        <source>Undelix cannot start: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::TFileListModel</name>
    <message>
        <location filename="../filelistmodel.cpp" line="41"/>
        <location filename="../filelistmodel.cpp" line="44"/>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="103"/>
        <source>Filename</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="104"/>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="105"/>
        <source>Modified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="106"/>
        <location filename="../filelistmodel.cpp" line="195"/>
        <source>Deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="107"/>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="108"/>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="109"/>
        <source>Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="110"/>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="177"/>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="177"/>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="195"/>
        <source>Not deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../filelistmodel.cpp" line="210"/>
        <source>Chance of intact recovery: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::TRecoveryRun</name>
    <message>
        <location filename="../recovery.cpp" line="122"/>
        <source>cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="130"/>
        <source>the file could not be written</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../recovery.cpp" line="134"/>
        <source>only %1 of %2 could be read</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::TfmMain</name>
    <message>
        <location filename="../frmmain.cpp" line="61"/>
        <source>Warning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="423"/>
        <source>Please restart to change language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="424"/>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="425"/>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="426"/>
        <location filename="../frmmain.cpp" line="453"/>
        <source>New Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="427"/>
        <source>Recover</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="428"/>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="429"/>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="430"/>
        <source>Columns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="431"/>
        <source>Report</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="432"/>
        <source>List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="433"/>
        <source>Icons</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="434"/>
        <source>Groups</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="435"/>
        <source>Deleted only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="436"/>
        <source>Show deleted files only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="437"/>
        <source>Hide empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="438"/>
        <source>Hide empty folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="439"/>
        <location filename="../frmmain.cpp" line="450"/>
        <source>Navigation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="440"/>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="441"/>
        <source>Choose a drive or disk image and scan it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="442"/>
        <source>Recover the selected files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="444"/>
        <source>Health</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="445"/>
        <location filename="../frmmain.cpp" line="449"/>
        <source>Recover...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="446"/>
        <source>Search...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="447"/>
        <source>Expand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="448"/>
        <source>Collapse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="451"/>
        <source>Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="452"/>
        <source>Search Results</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="454"/>
        <source>New Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="455"/>
        <source>Select a file to see it here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="584"/>
        <source>Reading the folders...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="615"/>
        <source>%1 items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="625"/>
        <source>All deleted Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="626"/>
        <source>Listing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="649"/>
        <source>%1 Object, %2 deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="650"/>
        <source>%1 Objects, %2 deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="763"/>
        <source>The destination folder is located on the same drive like the file you would like to recover. This may overwrite parts of the deleted file during the recovery process.<byte value="xd"/><byte value="xd"/>You should choose a folder on another drive.<byte value="xd"/><byte value="xd"/>
Would you like to continue?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="780"/>
        <location filename="../frmmain.cpp" line="795"/>
        <source>Choose Destination Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmmain.cpp" line="824"/>
        <source>Recovery</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::TformRecycleOptions</name>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="13"/>
        <source>Recovery Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="17"/>
        <source>The selected folder contains non-deleted files, too:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="26"/>
        <source>Please choose an action:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="27"/>
        <source>Recover all Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="28"/>
        <source>Recover deleted Files only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="35"/>
        <source>&amp;OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../frmrecycleoptions.cpp" line="36"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>undelix::app::TfrmRecoverStatus</name>
    <message>
        <location filename="../formrecoverstatus.cpp" line="80"/>
        <location filename="../formrecoverstatus.cpp" line="81"/>
        <source>Recovering...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="82"/>
        <location filename="../formrecoverstatus.cpp" line="98"/>
        <source>Please wait until the recover process has been finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="83"/>
        <source>File:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="84"/>
        <source>Folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="85"/>
        <source>Size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="86"/>
        <source>Total:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="87"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../formrecoverstatus.cpp" line="142"/>
        <source>Stopping after the current file...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

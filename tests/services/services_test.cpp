// Settings, size texts, folders, language, translations, window chrome, about box and splash.
#include <cmath>

#include <QApplication>
#include <QDomDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include "gradient_line.h"
#include "common_funcs.h"
#include "program_state.h"
#include "language_flag.h"
#include "frameless_window.h"
#include "about_box.h"
#include "splash_screen.h"
#include "translations.h"

using namespace undelix;

class ServicesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function. Resetting here keeps a failed case from
    // leaving a pointer to a destroyed Settings, an overridden data folder or German translators
    // in place for the next case.
    void cleanup() {
        SetGlobalConfig(nullptr);
        OverrideDataDir(QString());
        InstallTranslators(*qApp, QStringLiteral("EN"));
    }

    void settingsDefaultsAndFirstSave() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("u.ini"));
        {
            auto store = SettingsStore::OpenIniFile(ini);
            Settings c(store.get());
            // Loading from a file that does not exist yet keeps every default.
            c.LoadFromRegistry();
            QCOMPARE(c.LastPreviewVisible, true);
            QCOMPARE(c.LastPreviewWidth, 200);
            QCOMPARE(c.LastRecycleDir, QString());
            QCOMPARE(c.LastRecycleOption_ALL, false);
        }  // saved on destruction
        QSettings check(ini, QSettings::IniFormat);
        // Booleans are written capitalised as True and False, and numbers as plain text.
        QCOMPARE(check.value(QStringLiteral("LastPreviewVisible")).toString(), QStringLiteral("True"));
        QCOMPARE(check.value(QStringLiteral("LastPreviewWidth")).toString(), QStringLiteral("200"));
        QCOMPARE(check.value(QStringLiteral("LastRecycleOption_ALL")).toString(), QStringLiteral("False"));
    }

    void settingsRoundTrip() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("u.ini"));
        {
            auto store = SettingsStore::OpenIniFile(ini);
            Settings c(store.get());
            c.LastPreviewVisible = false;
            c.LastPreviewWidth = 321;
            // A path with a comma and a non-ASCII letter must survive the INI format unchanged.
            c.LastRecycleDir = QStringLiteral("/home/anna/Wiederhergestellt, März");
            c.LastRecycleOption_ALL = true;
            c.Language = QStringLiteral("DE");
        }
        auto store = SettingsStore::OpenIniFile(ini);
        Settings c(store.get());
        c.ForceSave = false;
        c.LoadFromRegistry();
        QCOMPARE(c.LastPreviewVisible, false);
        QCOMPARE(c.LastPreviewWidth, 321);
        QCOMPARE(c.LastRecycleDir, QStringLiteral("/home/anna/Wiederhergestellt, März"));
        QCOMPARE(c.LastRecycleOption_ALL, true);
        QCOMPARE(c.Language, QStringLiteral("DE"));
    }

    // Booleans accept only true or false, in any case; other text such as yes or 1 keeps the
    // default. A width that is not a number or does not fit an int reads as 0, and
    // PreviewWidthToApply raises anything under 100 to 100, so 42 gives 100 while the default 200
    // stays. A comma makes QSettings read a list, which is ignored.
    void settingsReadTolerantly_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("applied");
        QTest::addColumn<bool>("recoverAll");
        QTest::newRow("lower-case true") << QByteArray("LastPreviewVisible=true\nLastRecycleOption_ALL=TRUE") << true << 200 << 200 << true;
        QTest::newRow("false any case") << QByteArray("LastPreviewVisible=fAlSe") << false << 200 << 200 << false;
        QTest::newRow("yes keeps default") << QByteArray("LastPreviewVisible=yes\nLastRecycleOption_ALL=1") << true << 200 << 200 << false;
        QTest::newRow("width not a number") << QByteArray("LastPreviewWidth=wide") << true << 0 << 100 << false;
        QTest::newRow("width below 100") << QByteArray("LastPreviewWidth=42") << true << 42 << 100 << false;
        QTest::newRow("width too large for int") << QByteArray("LastPreviewWidth=99999999999") << true << 0 << 100 << false;
        QTest::newRow("list value ignored") << QByteArray("LastPreviewVisible=true, false") << true << 200 << 200 << false;
    }
    void settingsReadTolerantly() {
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("u.ini"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Keys outside any group belong to [General], where QSettings looks for them.
        f.write("[General]\n" + line + "\n");
        f.close();
        auto store = SettingsStore::OpenIniFile(ini);
        Settings c(store.get());
        c.ForceSave = false;
        c.LoadFromRegistry();
        QTEST(c.LastPreviewVisible, "visible");
        QTEST(c.LastPreviewWidth, "width");
        QTEST(c.PreviewWidthToApply(), "applied");
        QTEST(c.LastRecycleOption_ALL, "recoverAll");
    }

    // Up to 1024 the exact count is shown in bytes, with a singular for 1. Above that, the value
    // moves to the next unit only once it is strictly more than 1024 of it, with two decimals:
    // 1048576 is 1,024.00 KB, but 1048577 is 1.00 MB. GB is the largest unit, so 2 TiB shows as
    // 2,048.00 GB.
    void formatFileSize_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("0") << qint64(0) << "0 bytes" << "0 bytes";
        QTest::newRow("1") << qint64(1) << "1 byte" << "1 byte";
        QTest::newRow("negative") << qint64(-5) << "-5 bytes" << "-5 bytes";
        QTest::newRow("1024") << qint64(1024) << "1,024 bytes" << "1.024 bytes";
        QTest::newRow("1025") << qint64(1025) << "1.00 KB" << "1,00 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1,024.00 KB" << "1.024,00 KB";
        QTest::newRow("1 MiB + 1") << qint64(1048577) << "1.00 MB" << "1,00 MB";
        QTest::newRow("1 GiB") << qint64(1073741824) << "1,024.00 MB" << "1.024,00 MB";
        QTest::newRow("1.5 GiB") << qint64(1610612736) << "1.50 GB" << "1,50 GB";
        QTest::newRow("2 TiB") << qint64(2199023255552) << "2,048.00 GB" << "2.048,00 GB";
    }
    // Each size is checked in an English and a German locale, which swap the group and decimal
    // signs.
    void formatFileSize() {
        QFETCH(qint64, size);
        QTEST(FormatFileSize(size, QLocale(QLocale::English, QLocale::UnitedStates)), "english");
        QTEST(FormatFileSize(size, QLocale(QLocale::German, QLocale::Germany)), "german");
    }

    // A stored EN or DE wins in any letter case, and unknown text such as garbage falls back to
    // the locale name passed in. Any German locale gives DE and every other locale EN, as does a
    // null Settings.
    void currentLanguage() {
        auto store = SettingsStore::OpenIniFile(QTemporaryDir().filePath(QStringLiteral("x.ini")));
        Settings c(store.get());
        c.ForceSave = false;
        QCOMPARE(GetCurrentLanguage(&c, QStringLiteral("de_AT")), QStringLiteral("DE"));
        QCOMPARE(GetCurrentLanguage(&c, QStringLiteral("en_GB")), QStringLiteral("EN"));
        QCOMPARE(GetCurrentLanguage(&c, QStringLiteral("fr_FR")), QStringLiteral("EN"));
        QCOMPARE(GetCurrentLanguage(nullptr, QStringLiteral("de")), QStringLiteral("DE"));
        c.Language = QStringLiteral("en");
        QCOMPARE(GetCurrentLanguage(&c, QStringLiteral("de_DE")), QStringLiteral("EN"));
        c.Language = QStringLiteral("garbage");
        QCOMPARE(GetCurrentLanguage(&c, QStringLiteral("de_DE")), QStringLiteral("DE"));
    }

    void flagSwitchStoresLanguage() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("u.ini"));
        auto store = SettingsStore::OpenIniFile(ini);
        Settings c(store.get());
        c.Language = QStringLiteral("DE");
        SetGlobalConfig(&c);
        // The flag reads its language from the global config set just above.
        LanguageFlag flag;
        flag.setShowMessage(false);
        QCOMPARE(flag.shownLanguage(), QStringLiteral("DE"));
        QCOMPARE(flag.objectName(), QStringLiteral("germanFlag"));
        // Each click toggles between DE and EN and writes the choice to the INI file at once.
        QTest::mouseClick(&flag, Qt::LeftButton);
        QCOMPARE(flag.shownLanguage(), QStringLiteral("EN"));
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Language")).toString(), QStringLiteral("EN"));
        QTest::mouseClick(&flag, Qt::LeftButton);
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Language")).toString(), QStringLiteral("DE"));
        // Without arguments, GetCurrentLanguage reads the global config.
        QCOMPARE(GetCurrentLanguage(), QStringLiteral("DE"));
        QCOMPARE(flag.shownLanguage(), QStringLiteral("DE"));
    }

    void germanTranslationsLoadAndApply() {
        const QStringList loaded = InstallTranslators(*qApp, QStringLiteral("DE"));
        // On failure, the list of loaded .qm files is printed.
        QVERIFY2(loaded.contains(QStringLiteral(":/i18n/services_de.qm")), qPrintable(loaded.join(QLatin1Char(' '))));
        // The size units are translated too: bytes and byte both become Byte.
        QCOMPARE(FormatFileSize(5, QLocale::c()), QStringLiteral("5 Byte"));
        QCOMPARE(FormatFileSize(1, QLocale::c()), QStringLiteral("1 Byte"));
        // The exact count beside a rounded size (details) uses the list's unit.
        QCOMPARE(ByteCountText(40000, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("40.000 Byte"));
        // Result code 10 is checked again after switching to English, to show that translators are
        // replaced, not stacked.
        QCOMPARE(ResultCodeText(10), QStringLiteral("Vom Benutzer abgebrochen"));
        QCOMPARE(LanguageDisplayName(QStringLiteral("DE")), QStringLiteral("Deutsch"));
        AboutBox about;
        QCOMPARE(about.versionLabel()->text(), QStringLiteral("Version %1").arg(ProgramVersionText()));
        QCOMPARE(about.header()->caption()->text(), QStringLiteral("Über dieses Produkt"));
        QVERIFY(about.supportLabel()->text().startsWith(QStringLiteral("Undelix findet")));
        ExpectEveryFileSystem(about.supportLabel()->text());
        // Dates follow the interface language, not only the texts.
        if (QLocale::system().language() != QLocale::German)
            QCOMPARE(QLocale().toString(QDate(2026, 3, 5), QStringLiteral("MMMM")), QStringLiteral("März"));
        InstallTranslators(*qApp, QStringLiteral("EN"));
        QCOMPARE(ResultCodeText(10), QStringLiteral("Cancelled by the user"));
        // Switching back also resets the default QLocale to the interface locale for English on
        // this system.
        QCOMPARE(QLocale(), InterfaceLocale(QStringLiteral("EN"), QLocale::system()));
    }

    // Counts and dates in the interface language's forms, whatever the system speaks; a system
    // in that language keeps its country's forms.
    void interfaceLocale_data() {
        // Each row gives the interface language, the system locale, the expected locale and
        // 1234567 grouped there. Lower-case en counts as EN, the C locale is kept, and an empty
        // language keeps the system locale.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("count");
        QTest::newRow("English on a German system") << "EN" << "de_DE" << "en_US" << "1,234,567";
        QTest::newRow("German on an English system") << "DE" << "en_US" << "de_DE" << "1.234.567";
        QTest::newRow("German on an Austrian system") << "DE" << "de_AT" << "de_AT" << QStringLiteral("1\u00A0234\u00A0567");
        QTest::newRow("English on a British system") << "en" << "en_GB" << "en_GB" << "1,234,567";
        QTest::newRow("English on the C locale") << "EN" << "C" << "C" << "1,234,567";
        QTest::newRow("no language") << "" << "de_DE" << "de_DE" << "1.234.567";
    }

    void interfaceLocale() {
        QFETCH(QString, language);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QFETCH(QString, count);
        const QLocale locale = InterfaceLocale(language, QLocale(system));
        QCOMPARE(locale.name(), QLocale(expected).name());
        QLocale grouped = locale;
        // The C locale omits group separators by default; resetting the options lets every row
        // show its grouping.
        grouped.setNumberOptions(QLocale::DefaultNumberOptions);
        QCOMPARE(grouped.toString(1234567), count);
    }

    // Every German text of the program's .ts files exists and is marked finished.
    void germanTranslationsComplete_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("services") << QStringLiteral(SERVICES_TS_DIR "/services_de.ts");
        QTest::newRow("wizard") << QStringLiteral(WIZARD_TS_DIR "/wizard_de.ts");
    }
    void germanTranslationsComplete() {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QDomDocument doc;
        QVERIFY(doc.setContent(&f));
        const QDomNodeList messages = doc.elementsByTagName(QStringLiteral("message"));
        QVERIFY(messages.size() > 10);
        QStringList missing;
        for (int i = 0; i < messages.size(); ++i) {
            const QDomElement m = messages.at(i).toElement();
            const QDomElement t = m.firstChildElement(QStringLiteral("translation"));
            const QString source = m.firstChildElement(QStringLiteral("source")).text();
            // Vanished and obsolete entries are no longer used, so they are skipped.
            if (t.attribute(QStringLiteral("type")) == QLatin1String("vanished") ||
                t.attribute(QStringLiteral("type")) == QLatin1String("obsolete"))
                continue;
            // A missing, blank or unfinished translation adds its source text to the list.
            if (t.isNull() || t.text().trimmed().isEmpty() || t.attribute(QStringLiteral("type")) == QLatin1String("unfinished"))
                missing << source;
            // Every %1 of the source is kept.
            for (int n = 1; n <= 3; ++n) {
                // arg replaces the %1 after the doubled percent sign, so this gives %1, %2 or %3.
                const QString arg = QStringLiteral("%%1").arg(n);
                if (source.contains(arg) && !t.text().contains(arg)) missing << source + QStringLiteral(" (") + arg + QLatin1Char(')');
            }
        }
        // On failure, every missing source is printed, separated by ' | '.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(" | "))));
    }

    // ResolveDataDir prefers a data folder beside the executable, then the share folder under the
    // executable's parent, then the source data folder. Each step below creates a better
    // candidate, and the result moves to it, always with a trailing slash.
    void dataDirRule() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("prefix/bin"));
        const QString source = dir.filePath(QStringLiteral("src/data"));
        QDir().mkpath(exe);
        QDir().mkpath(source);
        QCOMPARE(ResolveDataDir(exe, source), source + QLatin1Char('/'));
        QDir().mkpath(dir.filePath(QStringLiteral("prefix/share/undelix")));
        QCOMPARE(ResolveDataDir(exe, source), dir.filePath(QStringLiteral("prefix/share/undelix/")));
        QDir().mkpath(exe + QStringLiteral("/data"));
        QCOMPARE(ResolveDataDir(exe, source), exe + QStringLiteral("/data/"));
        // An override replaces the resolved folder, and GraphicsDir is its graphics subfolder.
        OverrideDataDir(dir.filePath(QStringLiteral("other")));
        QCOMPARE(GraphicsDir(), dir.filePath(QStringLiteral("other/graphics/")));
    }

    void fileFunctions() {
        QTemporaryDir dir;
        const QString root = dir.path();
        QDir().mkpath(root + QStringLiteral("/a/a1"));
        QDir().mkpath(root + QStringLiteral("/b"));
        for (const char* f : {"/top.txt", "/a/x.txt", "/a/a1/y.txt", "/b/z.log", "/name.txt", "/name(1).txt"}) {
            QFile file(root + QLatin1String(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QStringList folders;
        // The recursive listing returns each folder with a trailing slash, parents before their
        // children.
        ListSubFolders(root, folders, true);
        QCOMPARE(folders, QStringList({root + "/a/", root + "/a/a1/", root + "/b/"}));
        QStringList files;
        // The files come back in full-path order, so a/a1/y.txt comes before a/x.txt and
        // name(1).txt before name.txt.
        FindFiles(files, QStringLiteral("*.txt"), root, true);
        QCOMPARE(files, QStringList({root + "/a/a1/y.txt", root + "/a/x.txt", root + "/name(1).txt",
                                     root + "/name.txt", root + "/top.txt"}));
        // name.txt and name(1).txt exist, so the first free number is 2; a name not yet taken
        // comes back unchanged.
        QCOMPARE(MakeUniqueFileName(root + "/name.txt"), root + "/name(2).txt");
        QCOMPARE(MakeUniqueFileName(root + "/new.txt"), root + "/new.txt");
        // The temp name starts with the first three letters of the prefix and ends in .tmp, and no
        // file is created; a folder that does not exist gives an empty string.
        const QString tmp = NewTempFileName(root, QStringLiteral("zlpreview"));
        QVERIFY(QFileInfo(tmp).fileName().startsWith(QStringLiteral("zlp")));
        QVERIFY(tmp.endsWith(QStringLiteral(".tmp")));
        QVERIFY(!QFileInfo::exists(tmp));
        QVERIFY(NewTempFileName(root + QStringLiteral("/missing"), QStringLiteral("zlp")).isEmpty());
        QVERIFY(GetTempFolder().endsWith(QLatin1Char('/')));
    }

    void headerBand() {
        const BandColours c = HeaderBandColours();
        QCOMPARE(c.colour, QColor(0xFA, 0xD1, 0x87));
        QCOMPARE(c.colourTo, QColor(0xF6, 0xB2, 0x35));
        QCOMPARE(c.mirrorColour, QColor(0xFE, 0xB0, 0x21));
        QCOMPARE(c.mirrorColourTo, QColor(0xFE, 0xA9, 0x0A));

        QTemporaryDir dir;
        OverrideDataDir(dir.path());  // no header.png: the embedded picture, still at 28, 10
        FramelessWindow form;
        QCOMPARE(form.header()->image()->pos(), QPoint(28, 10));
        QVERIFY(!form.header()->image()->pixmap().isNull());
        QDir().mkpath(dir.filePath(QStringLiteral("graphics")));
        QImage red(13, 7, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(dir.filePath(QStringLiteral("graphics/header.png"))));
        QLabel image;
        // LoadHeaderImage takes graphics/header.png from the data folder when it exists and keeps
        // the same position.
        LoadHeaderImage(&image);
        QCOMPARE(image.pixmap().size(), QSize(13, 7));  // the file wins
        QCOMPARE(image.pos(), QPoint(28, 10));
    }

    void maximisedHasNoFrameAndDoesNotMove() {
        FramelessWindow form;
        form.resize(400, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.hasSizingFrame());
        // A double click on the header band toggles the maximised state; the sizing frame goes
        // while maximised and comes back on restore.
        QTest::mouseDClick(form.header(), Qt::LeftButton, {}, QPoint(200, 30));
        QTRY_VERIFY(form.windowState() & Qt::WindowMaximized);
        QVERIFY(!form.hasSizingFrame());
        // A maximised window is not moved.
        QVERIFY(!PerformMoveForm(&form));
        QTest::mouseDClick(form.header(), Qt::LeftButton, {}, QPoint(200, 30));
        QTRY_VERIFY(!(form.windowState() & Qt::WindowMaximized));
        QVERIFY(form.hasSizingFrame());
        // Locking fixes the size: the minimum equals the maximum, there is no sizing frame and the
        // maximise button is hidden.
        form.LockFormSizing();
        QVERIFY(!form.hasSizingFrame());
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!form.header()->maximiseButton()->isVisible());
        // The close button closes with cancel.
        form.header()->closeButton()->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    // The white glyphs of the window buttons stay readable on the band under the mouse and
    // pressed (they once vanished on the style's light hover panel), restore glyph included.
    void captionGlyphsVisibleOnHover() {
        // Relative luminance of an sRGB colour: each channel is linearised, then the channels are
        // weighted, with green heaviest.
        auto luminance = [](QRgb c) {
            auto lin = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
        };
        FramelessWindow form;
        form.resize(400, 300);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        HeaderBand* band = form.header();
        auto check = [&](QToolButton* b, const char* what) {
            // WA_UnderMouse makes the style paint the hover state without a real mouse.
            b->setAttribute(Qt::WA_UnderMouse, true);
            for (const bool pressed : {false, true}) {
                b->setDown(pressed);
                // Grabs the button's area of the band as painted, once released and once pressed;
                // the button is released again before the next pass.
                const QImage shot = band->grab(b->geometry()).toImage();
                b->setDown(false);
                // The glyph is the brightest pixel inside, the background the button's corner.
                const double back = luminance(shot.pixel(1, 1));
                double glyph = 0;
                // A 4-pixel margin keeps the button's border out of the glyph search.
                for (int y = 4; y < shot.height() - 4; ++y)
                    for (int x = 4; x < shot.width() - 4; ++x) glyph = std::max(glyph, luminance(shot.pixel(x, y)));
                // The lighter luminance plus 0.05 over the darker plus 0.05 gives the contrast;
                // for example, a white glyph on black gives 1.05 / 0.05 = 21, and 3.0 is the lower
                // bound.
                const double contrast = (glyph + 0.05) / (back + 0.05);
                QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1%2: contrast %3")
                                                         .arg(QLatin1String(what), pressed ? QStringLiteral(" pressed") : QString())
                                                         .arg(contrast, 0, 'f', 2)));
            }
            b->setAttribute(Qt::WA_UnderMouse, false);
        };
        check(band->minimiseButton(), "minimise");
        check(band->maximiseButton(), "maximise");
        check(band->closeButton(), "close");
        // Once maximised, the maximise button becomes Restore, and its glyph is checked the same
        // way.
        form.showMaximized();
        QTRY_VERIFY(form.windowState() & Qt::WindowMaximized);
        QCOMPARE(band->maximiseButton()->toolTip(), QStringLiteral("Restore"));
        check(band->maximiseButton(), "restore");
    }

    void gradientLine() {
        GradientLine line;
        // With a ramp width of 30 on a 200-pixel line, both ends are white and the middle is 0xD7
        // grey, while pixel 15 lies in the ramp, between the two.
        line.setGradientWidth(30);
        QCOMPARE(line.ColorAt(0, 200), QColor(Qt::white));
        QCOMPARE(line.ColorAt(199, 200), QColor(Qt::white));
        QCOMPARE(line.ColorAt(100, 200), QColor(0xD7, 0xD7, 0xD7));
        const QColor mid = line.ColorAt(15, 200);
        QVERIFY(mid.red() > 0xD7 && mid.red() < 0xFF);
        line.setGradientType(GradientDirection::Vertical);
        // After switching to vertical, position 185 matches 14, the same distance from the other
        // end.
        QCOMPARE(line.ColorAt(185, 200), line.ColorAt(14, 200));
    }

    void aboutBox() {
        // The extra text becomes the last line of the credits.
        AboutBox about(nullptr, QStringLiteral("Extra line"));
        QCOMPARE(about.productLabel()->text(), QStringLiteral("Undelix"));
        QVERIFY(about.versionLabel()->text().contains(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+\\.\\d+\\.\\d+$"))));
        QVERIFY(about.credits()->toPlainText().endsWith(QStringLiteral("\nExtra line")));
        // The box has a fixed size and its sizing is locked.
        QCOMPARE(about.size(), QSize(574, 456));
        QVERIFY(about.sizingLocked());
        ExpectEveryFileSystem(about.supportLabel()->text());
    }

    // The about box names every file system the library reads, in each language.
    static void ExpectEveryFileSystem(const QString& text) {
        for (const char* fs : {"FAT12", "FAT16", "FAT32", "exFAT", "NTFS"})
            QVERIFY2(text.contains(QLatin1String(fs)), qPrintable(QLatin1String(fs) + QStringLiteral(" missing: ") + text));
    }

    // The about box offers the issue tracker only when its address is set, and only a web
    // address, as a link that no text of the setting can turn into other markup.
    void aboutBoxOffersTheIssueTracker() {
        QTemporaryDir dir;
        auto store = SettingsStore::OpenIniFile(dir.filePath(QStringLiteral("u.ini")));
        // The stored address has spaces around it, which loading trims.
        store->setValue(QStringLiteral("IssueTrackerUrl"), QStringLiteral("  https://tracker.example.org/undelix/issues  "));
        Settings c(store.get());
        c.ForceSave = false;
        QCOMPARE(c.IssueTrackerUrl, QString());  // empty by default
        c.LoadFromRegistry();
        QCOMPARE(c.IssueTrackerUrl, QStringLiteral("https://tracker.example.org/undelix/issues"));
        SetGlobalConfig(&c);
        // Only http and https addresses give a link. Quotes and angle brackets are percent-encoded
        // in the href and & becomes &amp;, so product="x" turns into product=%22x%22; other
        // schemes, plain text and an empty setting hide the label.
        const struct {
            const char* setting;
            const char* link;  // null: nothing offered
        } cases[] = {
            {"", nullptr},
            {"https://tracker.example.org/undelix/issues", "<a href=\"https://tracker.example.org/undelix/issues\">"},
            {"http://bugs.example.org/new?product=\"x\"&a=<b>", "<a href=\"http://bugs.example.org/new?product=%22x%22&amp;a=%3Cb%3E\">"},
            {"javascript:alert(1)", nullptr},
            {"file:///etc/passwd", nullptr},
            {"not an address", nullptr},
        };
        for (const auto& k : cases) {
            c.IssueTrackerUrl = QString::fromLatin1(k.setting);
            AboutBox about;
            // isVisibleTo checks the label relative to the box, which is never shown.
            QCOMPARE(about.reportLabel()->isVisibleTo(&about), k.link != nullptr);
            if (k.link) {
                QVERIFY2(about.reportLabel()->text().contains(QLatin1String(k.link)), qPrintable(about.reportLabel()->text()));
                // The link opens through the system's handler rather than inside the label.
                QVERIFY(about.reportLabel()->openExternalLinks());
            }
        }
    }

    void splashWaitsForItsMinimumOnly() {
        QTemporaryDir dir;
        OverrideDataDir(dir.path());
        // Started before the splash: under load the time between showing and closing
        // counts towards the minimum, so only a clock started earlier bounds the wait.
        QElapsedTimer t;
        t.start();
        ShowSplash(QStringLiteral("DE"), QString());
        QVERIFY(CurrentSplash());
        ShowSplash(QStringLiteral("DE"), QString());  // one only
        // This waits until the splash has been up for 400 ms in all, counted from its showing.
        CloseSplash(400);
        // Allows 10 ms of slack below the 400 ms minimum.
        QVERIFY(t.elapsed() >= 390);
        QVERIFY(!CurrentSplash());

        ShowSplash(QStringLiteral("EN"), QString());
        // After 300 ms on screen, the 200 ms minimum below is already met.
        QTest::qWait(300);
        t.restart();
        CloseSplash(200);  // shown long enough already: no second wait of 200 ms
        QVERIFY(t.elapsed() < 190);
        QVERIFY(!CurrentSplash());
    }

    void splashPictureOfTheLanguageWins() {
        QTemporaryDir dir;
        OverrideDataDir(dir.path());
        QDir().mkpath(dir.filePath(QStringLiteral("graphics/DE")));
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(Qt::blue);
        QVERIFY(img.save(dir.filePath(QStringLiteral("graphics/splash.png"))));
        // The DE copy is 30 by 15, so the splash size tells which file was used.
        QVERIFY(img.scaled(30, 15).save(dir.filePath(QStringLiteral("graphics/DE/splash.png"))));
        // DefaultSplashImage gives only the file name, which is looked up under graphics.
        QCOMPARE(DefaultSplashImage(), QStringLiteral("splash.png"));
        // For DE, the language subfolder wins over the shared picture; EN has no subfolder here
        // and gets graphics/splash.png.
        ShowSplash(QStringLiteral("DE"), DefaultSplashImage());
        QCOMPARE(CurrentSplash()->pictureFile(), dir.filePath(QStringLiteral("graphics/DE/splash.png")));
        QCOMPARE(CurrentSplash()->size(), QSize(30, 15));
        // With a minimum of 0, closing does not wait.
        CloseSplash(0);
        ShowSplash(QStringLiteral("EN"), DefaultSplashImage());
        QCOMPARE(CurrentSplash()->pictureFile(), dir.filePath(QStringLiteral("graphics/splash.png")));
        CloseSplash(0);
    }
};

// Builds a main that creates the application and runs every slot of this class.
QTEST_MAIN(ServicesTest)
#include "services_test.moc"

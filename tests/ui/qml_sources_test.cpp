// Checks over the app's QML sources as written: rules a reviewer would otherwise have to
// catch by eye in every new screen.

#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The folder whose QML files are checked: the app's sources, or another tree when the
// environment names one (to try the checks on an older state of the sources).
QString qmlRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("PICTALLY_QML_ROOT");
    return fromEnvironment.isEmpty() ? QStringLiteral(PICTALLY_QML_ROOT) : fromEnvironment;
}

struct QmlFile {
    QString path;
    QString source;
    // The source with comments blanked and the insides of string literals replaced, the
    // same length, so that braces and separators can be matched on it.
    QString masked;
};

QString masked(const QString& source)
{
    QString out = source;
    qsizetype i = 0;
    while (i < out.size()) {
        if (out.mid(i, 2) == u"//") {
            while (i < out.size() && out[i] != u'\n') {
                out[i++] = u' ';
            }
        } else if (out.mid(i, 2) == u"/*") {
            while (i < out.size() && out.mid(i, 2) != u"*/") {
                if (out[i] != u'\n') {
                    out[i] = u' ';
                }
                ++i;
            }
            if (i < out.size()) {
                out[i] = out[i + 1] = u' ';
                i += 2;
            }
        } else if (out[i] == u'"' || out[i] == u'\'') {
            const QChar quote = out[i++];
            while (i < out.size() && out[i] != quote) {
                const bool escape = out[i] == u'\\';
                out[i++] = u'x';
                if (escape && i < out.size()) {
                    out[i++] = u'x';
                }
            }
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

QList<QmlFile> qmlFiles()
{
    QList<QmlFile> files;
    QDirIterator it(qmlRoot(), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            const QString source = QString::fromUtf8(file.readAll());
            files.append({file.fileName().mid(qmlRoot().size() + 1), source, masked(source)});
        }
    }
    std::sort(files.begin(), files.end(), [](const QmlFile& a, const QmlFile& b) { return a.path < b.path; });
    return files;
}

// One object declaration ("Label { ... }"): its type, where it starts, and its own
// bindings (not those of the objects inside it), by name.
struct QmlObject {
    QString type;
    int line = 0;
    QHash<QString, QString> bindings;
};

QList<QmlObject> objects(const QmlFile& file)
{
    static const QRegularExpression declaration(QStringLiteral(R"((?<![\w.])([A-Z]\w*)\s*\{)"));
    static const QRegularExpression binding(QStringLiteral(R"(^\s*([\w.]+)\s*:\s*(.*?)\s*$)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QList<QmlObject> found;
    auto match = declaration.globalMatch(file.masked);
    while (match.hasNext()) {
        const auto m = match.next();
        QmlObject object{m.captured(1), int(file.masked.left(m.capturedStart()).count(u'\n')) + 1, {}};
        // Split the body into statements at its own level: new lines and semicolons.
        int depth = 0;
        qsizetype start = m.capturedEnd();
        for (qsizetype i = m.capturedEnd(); i < file.masked.size() && depth >= 0; ++i) {
            const QChar c = file.masked[i];
            if (depth == 0 && (c == u'\n' || c == u';' || c == u'}')) {
                const auto b = binding.match(file.source.mid(start, i - start));
                if (b.hasMatch() && !object.bindings.contains(b.captured(1))) {
                    object.bindings.insert(b.captured(1), b.captured(2));
                }
                start = i + 1;
            }
            if (c == u'{' || c == u'(' || c == u'[') {
                ++depth;
            } else if (c == u'}' || c == u')' || c == u']') {
                --depth;
            }
        }
        found.append(object);
    }
    return found;
}

// A text fixed in the source: a string literal, or a choice between two of them.
bool fixedText(const QString& expression)
{
    static const QRegularExpression literal(
        QStringLiteral(R"(^(?:[^"'?:]+\?\s*)?("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')(?:\s*:\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))?$)"));
    return literal.match(expression).hasMatch();
}

// Lists every fault on its own line (a failure message would be cut short), then fails.
void report(const QStringList& faults)
{
    for (const auto& fault : faults) {
        qWarning().noquote() << fault;
    }
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults, listed above").arg(faults.size())));
}

} // namespace

class QmlSourcesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSourcesAreFound();
    void textFromDataIsPlainText();
    void screensTakeTheirColoursFromTheTheme();
};

void QmlSourcesTest::theSourcesAreFound()
{
    QVERIFY(qmlFiles().size() > 20);
}

// Qt detects rich text by itself in a Text or Label whose format is not set, so a group
// called "<b>x</b>" would show in bold and a request titled "<img src=…>" would fetch that
// address. Every text that is not fixed in the source is therefore plain text: a DataLabel,
// or a Text/Label with Text.PlainText. Qt's own controls draw their text with such a label
// too, so a control or dialog that shows a text from data brings its own content item.
void QmlSourcesTest::textFromDataIsPlainText()
{
    static const QStringList texts{"Text", "Label"};
    static const QStringList controls{"Button",       "ToolButton",    "RoundButton",   "ItemDelegate",
                                      "MenuItem",     "TabButton",     "CheckBox",      "RadioButton",
                                      "Switch",       "CheckDelegate", "RadioDelegate", "SwitchDelegate"};
    QStringList faults;
    for (const auto& file : qmlFiles()) {
        for (const auto& object : objects(file)) {
            const QString where = QStringLiteral("%1:%2: %3").arg(file.path).arg(object.line).arg(object.type);
            if (texts.contains(object.type) && object.bindings.contains("text") && !fixedText(object.bindings["text"])
                && object.bindings.value("textFormat") != "Text.PlainText") {
                faults.append(where + " shows " + object.bindings["text"] + " without Text.PlainText (use DataLabel)");
            }
            if (controls.contains(object.type) && object.bindings.contains("text") && !fixedText(object.bindings["text"])
                && !object.bindings.contains("contentItem")) {
                faults.append(where + " draws " + object.bindings["text"] + " with Qt's label (use the app's buttons)");
            }
            if (object.type == "Dialog" && object.bindings.contains("title") && !fixedText(object.bindings["title"])
                && !object.bindings.contains("header")) {
                faults.append(where + " shows the title " + object.bindings["title"] + " with Qt's label (use AppDialog)");
            }
        }
    }
    report(faults);
}

// Colours live in the theme (app/ui/theme: the colour roles, the brand marks, the viewer's
// black page and what is drawn over photos), so that both brightnesses stay right and a new
// screen cannot drift. A screen names roles; "transparent" is no colour.
void QmlSourcesTest::screensTakeTheirColoursFromTheTheme()
{
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')re"));
    static const QRegularExpression constructed(QStringLiteral(R"(\bQt\.(rgba|rgb|hsla|hsl|hsva|hsv)\s*\()"));
    QStringList faults;
    for (const auto& file : qmlFiles()) {
        if (file.path.startsWith(u"ui/theme/")) {
            continue;
        }
        const auto lineOf = [&](qsizetype at) { return int(file.source.left(at).count(u'\n')) + 1; };
        // Only what is code: literals inside comments do not count.
        auto strings = literal.globalMatch(file.source);
        while (strings.hasNext()) {
            const auto m = strings.next();
            const QString text = m.captured(1) + m.captured(2);
            if (file.masked[m.capturedStart()] == u' ' || text.compare(u"transparent", Qt::CaseInsensitive) == 0) {
                continue;
            }
            if (QColor(text).isValid()) {
                faults.append(QStringLiteral("%1:%2: the colour \"%3\"").arg(file.path).arg(lineOf(m.capturedStart())).arg(text));
            }
        }
        auto calls = constructed.globalMatch(file.masked);
        while (calls.hasNext()) {
            const auto m = calls.next();
            faults.append(QStringLiteral("%1:%2: a colour made with %3").arg(file.path).arg(lineOf(m.capturedStart())).arg(m.captured()));
        }
    }
    report(faults);
}

QTEST_GUILESS_MAIN(QmlSourcesTest)
#include "qml_sources_test.moc"

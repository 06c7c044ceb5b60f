// The common dialog's Save and Open windows over the machine's drives: the
// user sees the drives the machine has (C: and any other drive folder of
// the machine folder) and Windows paths only, and the dialog returns a
// Windows path on one of them or nothing. It lists no link, and a path
// that leads off its drive through one is no place on it. A name that
// cannot be used gives a message and the dialog stays open.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/core/core.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/internal.h"

namespace platform::ui::detail {

namespace {

namespace fs = std::filesystem;

// "C:\", "D:\", ...: the drive folders of the machine folder.
QStringList machine_drives() {
    // Each entry of the machine folder named "drive_" plus one letter that is itself a folder
    // gives a drive root: "drive_d" gives "D:\". If the folder cannot be listed, the error code
    // leaves the loop with nothing to visit.
    QStringList drives;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(core::machine_folder(), ec)) {
        const std::string name = e.path().filename().string();
        // Seven characters is "drive_" plus exactly one letter, so "drive_10" or "drive_cd" are
        // not drives.
        if (name.size() == 7 && name.rfind("drive_", 0) == 0 && std::isalpha(static_cast<unsigned char>(name[6])) &&
            e.is_directory(ec))
            drives << QString(QChar(name[6]).toUpper()) + ":\\";
    }
    // Sorted, so "C:\" comes before "D:\" and drives_.front() in the constructor is the lowest
    // letter.
    drives.sort();
    // With no drive folder at all "C:\" is still offered, so drives_ is never empty and the
    // constructor's last fallback always has a folder to try.
    if (drives.isEmpty()) drives << "C:\\";
    return drives;
}

// Any error reaching the host path counts as "not a folder" through the error-code overload.
bool is_folder(const QString& windows_path) {
    std::error_code ec;
    return fs::is_directory(core::to_host_path(ss(windows_path)), ec);
}

bool is_file(const QString& windows_path) {
    std::error_code ec;
    return fs::is_regular_file(core::to_host_path(ss(windows_path)), ec);
}

// Whether a Windows path stays on its drive once its links are followed: a
// link inside a drive may lead to any folder of the host.
bool resolves_on_drive(const QString& windows_path) {
    std::error_code ec;
    // The first three characters are the drive root ("C:\"); canonical needs it to exist, and with
    // links followed it is the real folder that paths are measured against.
    const fs::path root = fs::canonical(core::to_host_path(ss(windows_path.left(3))), ec);
    if (ec) return false;
    // weakly_canonical lets the tail not exist yet, as for a file about to be saved, while links
    // in the part that exists are followed.
    const fs::path real = fs::weakly_canonical(core::to_host_path(ss(windows_path)), ec);
    if (ec) return false;
    // With root "/m/drive_c": "/m/drive_c/docs/a.txt" gives "docs/a.txt" and is kept; a link
    // leading to "/home/x" gives "../../home/x" and is refused. The drive root itself gives ".",
    // which is kept.
    const std::string inside = real.lexically_relative(root).generic_string();
    return !inside.empty() && inside != ".." && inside.rfind("../", 0) != 0;
}

// Folders are kept with a trailing backslash so that folder + name builds a path and comparisons
// with the places' paths match.
QString with_separator(QString folder) { return folder.endsWith('\\') ? folder : folder + '\\'; }

struct Filter {
    QString label;
    QList<QRegularExpression> patterns;
};

// "Text|*.ext|Other|*.a;*.b|" -> the pairs, each pattern a wildcard.
QList<Filter> parse_filters(const std::string& filter) {
    // Parts go in pairs, label then patterns. "Text|*.txt|" splits into "Text", "*.txt" and "",
    // and the lone trailing part has no partner, so the loop stops before it.
    const QStringList parts = qs(filter).split('|');
    QList<Filter> out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // A pair with both halves empty, as from "||", gives no type.
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) continue;
        Filter f{parts[i], {}};
        // "*.a;*.b" gives two patterns, each trimmed. They are case-insensitive, so "*.txt"
        // matches "README.TXT". A type with no patterns shows every file (see matches).
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts))
            f.patterns << QRegularExpression(QRegularExpression::wildcardToRegularExpression(p.trimmed()),
                                             QRegularExpression::CaseInsensitiveOption);
        out << f;
    }
    return out;
}

// The roles of a line of the "Save in:" box: the place's Windows path and
// how deep it lies below its drive.
constexpr int kPathRole = Qt::UserRole;
// Depth 0 is a drive, 1 a folder directly on it, and so on.
constexpr int kDepthRole = Qt::UserRole + 1;

// Draws the lines of the box's list indented by their depth, as the way
// down from the drive to the folder shown.
class PlaceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        indented.rect.adjust(kIndent * index.data(kDepthRole).toInt(), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(kIndent * index.data(kDepthRole).toInt(), 0);
    }

private:
    static constexpr int kIndent = 14;
};

class MachineFileDialog : public QDialog {
public:
    // filters_ and drives_ are ready before the widgets are built, since the type box and
    // on_machine read them; enter is called only after every widget exists.
    MachineFileDialog(const FileDialog& d, bool save)
        : d_(d), save_(save), filters_(parse_filters(d.filter)), drives_(machine_drives()) {
        setObjectName(QStringLiteral("nuvexa.FileDialog"));
        setWindowTitle(qs(d.title.empty() ? text(save ? "Save As" : "Open") : d.title));
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel(qs(text(save ? "Save in:" : "Look in:"))), 0, 0);
        places_ = new QComboBox;
        places_->setObjectName(QStringLiteral("places"));
        places_->setItemDelegate(new PlaceDelegate(places_));
        grid->addWidget(places_, 0, 1);
        up_ = new QToolButton;
        up_->setObjectName(QStringLiteral("up"));
        up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
        up_->setToolTip(qs(text("Up One Level")));
        grid->addWidget(up_, 0, 2);
        folder_label_ = new QLabel;
        folder_label_->setObjectName(QStringLiteral("folder"));
        grid->addWidget(folder_label_, 1, 0, 1, 3);
        list_ = new QListWidget;
        list_->setObjectName(QStringLiteral("files"));
        grid->addWidget(list_, 2, 0, 1, 3);
        grid->addWidget(new QLabel(qs(text("File name:"))), 3, 0);
        name_ = new QLineEdit;
        name_->setObjectName(QStringLiteral("name"));
        grid->addWidget(name_, 3, 1, 1, 2);
        grid->addWidget(new QLabel(qs(text(save ? "Save as type:" : "Files of type:"))), 4, 0);
        types_ = new QComboBox;
        types_->setObjectName(QStringLiteral("types"));
        for (const Filter& f : filters_) types_->addItem(f.label);
        // filter_index counts from 1; a value outside the types leaves the first one chosen.
        if (d.filter_index >= 1 && d.filter_index <= types_->count()) types_->setCurrentIndex(d.filter_index - 1);
        grid->addWidget(types_, 4, 1, 1, 2);
        auto* buttons = new QDialogButtonBox;
        ok_ = buttons->addButton(qs(text(save ? "&Save" : "&Open")), QDialogButtonBox::AcceptRole);
        ok_->setObjectName(QStringLiteral("ok"));
        ok_->setDefault(true);
        QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setText(qs(button_caption(vbCancel, d.language)));
        cancel->setObjectName(QStringLiteral("cancel"));
        grid->addWidget(buttons, 5, 0, 1, 3);
        resize(520, 360);

        // Each line carries its folder in kPathRole, so choosing a drive or an ancestor enters it.
        connect(places_, &QComboBox::activated, this, [this](int i) { enter(places_->itemData(i, kPathRole).toString()); });
        connect(up_, &QToolButton::clicked, this, [this] { enter(parent_of(folder_)); });
        connect(types_, &QComboBox::activated, this, [this] { fill(); });
        connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            // UserRole is true for folders: clicking a file copies its name into the name box,
            // clicking a folder does not.
            if (!item->data(Qt::UserRole).toBool()) name_->setText(item->text());
        });
        connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
            // folder_ already ends with a backslash, so "C:\Docs\" and "Sub" give "C:\Docs\Sub\".
            if (item->data(Qt::UserRole).toBool())
                enter(folder_ + item->text() + '\\');
            else
                choose(item->text());
        });
        connect(ok_, &QPushButton::clicked, this, [this] { choose(name_->text()); });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        // The folder asked for when it is one of the machine's, else the
        // current folder, else the first drive.
        QString start = qs(d.initial_dir.empty() ? core::current_directory() : d.initial_dir);
        QString file;
        // "C:\Docs\a.txt" starts in "C:\Docs\" when that is on the machine, with "a.txt" as the
        // name. A name with no backslash has cut -1, so the whole of it is the name and the start
        // stays.
        if (!d.file_name.empty()) {
            const QString f = qs(d.file_name);
            const qsizetype cut = f.lastIndexOf('\\');
            if (cut >= 0 && !on_machine(f.left(cut + 1)).isEmpty()) start = f.left(cut + 1);
            file = f.mid(cut + 1);
        }
        // Each fallback runs only when the previous choice is off the machine or not a folder; the
        // first drive is the last resort.
        if (on_machine(start).isEmpty() || !is_folder(start)) start = qs(core::current_directory());
        if (on_machine(start).isEmpty() || !is_folder(start)) start = drives_.front();
        enter(start);
        name_->setText(file);
    }

    QString chosen;

private:
    // A Windows path on one of the machine's drives ("" for anything else).
    QString on_machine(const QString& path) const {
        // Only an absolute path with a drive letter and a separator passes; "C:" alone, "Docs" or
        // "\Docs" give "".
        static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
        if (!drive.match(path).hasMatch()) return {};
        const QString normal = qs(core::normalize_windows_path(ss(path)));
        // Once normalised, the drive part is compared upper-cased with drives_ ("d:\x" matches
        // "D:\"), and then checked not to leave its drive through a link.
        return drives_.contains(normal.left(3).toUpper()) && resolves_on_drive(normal) ? normal : QString();
    }

    // "C:\Docs\Sub\" is chopped to "C:\Docs\Sub" and cut after its last backslash, giving
    // "C:\Docs\". A drive root of three characters is its own parent. A folder is expected to end
    // with a backslash.
    static QString parent_of(const QString& folder) {
        QString f = folder;
        if (f.size() <= 3) return f;
        f.chop(1);
        return f.left(f.lastIndexOf('\\') + 1);
    }

    void enter(const QString& folder) {
        const QString f = on_machine(with_separator(folder));
        // A place off the machine or not a folder is ignored without a message, and folder_ and
        // the view stay as they were.
        if (f.isEmpty() || !is_folder(f)) return;
        folder_ = f;
        show_places();
        folder_label_->setText(folder_);
        // At a drive root ("C:\", three characters) there is no level up.
        up_->setEnabled(folder_.size() > 3);
        fill();
    }

    // The "Save in:" box: the drives, and below the drive of the folder
    // listed each folder on the way down to it; the folder listed is the
    // one it shows.
    void show_places() {
        // Blocks the box's signals while it is cleared and refilled.
        const QSignalBlocker quiet(places_);
        places_->clear();
        int shown = 0;
        const auto add = [&](QStyle::StandardPixmap icon, const QString& text, const QString& path, int depth) {
            places_->addItem(style()->standardIcon(icon), text);
            places_->setItemData(places_->count() - 1, path, kPathRole);
            places_->setItemData(places_->count() - 1, depth, kDepthRole);
            places_->setItemData(places_->count() - 1, path, Qt::ToolTipRole);
            // The line whose path equals folder_, ignoring case, becomes the current one.
            if (path.compare(folder_, Qt::CaseInsensitive) == 0) shown = places_->count() - 1;
        };
        for (const QString& drive : drives_) {
            add(QStyle::SP_DriveHDIcon, drive, drive, 0);
            // Only the drive holding folder_ gets the way down under it; the other drives stay
            // single lines.
            if (drive.compare(folder_.left(3), Qt::CaseInsensitive) != 0) continue;
            QString path = drive;
            // folder_ "C:\Docs\Sub\" gives "Docs" at depth 1 ("C:\Docs\") and "Sub" at depth 2
            // ("C:\Docs\Sub\").
            const QStringList below = folder_.mid(3).split('\\', Qt::SkipEmptyParts);
            for (int depth = 1; depth <= below.size(); ++depth) {
                path += below[depth - 1] + '\\';
                add(QStyle::SP_DirIcon, below[depth - 1], path, depth);
            }
        }
        places_->setCurrentIndex(shown);
    }

    bool matches(const QString& name) const {
        const int i = types_->currentIndex();
        // No type chosen, an index past the filters, or a type without patterns shows every file.
        if (i < 0 || i >= filters_.size() || filters_[i].patterns.isEmpty()) return true;
        return std::any_of(filters_[i].patterns.begin(), filters_[i].patterns.end(),
                           [&](const QRegularExpression& re) { return re.match(name).hasMatch(); });
    }

    void fill() {
        list_->clear();
        std::error_code ec;
        QStringList folders, files;
        for (const auto& e : fs::directory_iterator(core::to_host_path(ss(folder_)), ec)) {
            // Links are left out, so nothing reached through a link can be picked from the list; a
            // folder that cannot be read lists nothing.
            if (e.is_symlink(ec)) continue;
            const QString name = QString::fromStdString(e.path().filename().string());
            // Folders are listed whatever the type; entries that are neither folders nor regular
            // files are left out.
            if (e.is_directory(ec))
                folders << name;
            else if (e.is_regular_file(ec) && matches(name))
                files << name;
        }
        // Folders come first, then files, each sorted ignoring case.
        folders.sort(Qt::CaseInsensitive);
        files.sort(Qt::CaseInsensitive);
        for (const QString& n : folders) {
            auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), n, list_);
            item->setData(Qt::UserRole, true);
        }
        for (const QString& n : files) {
            auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_FileIcon), n, list_);
            item->setData(Qt::UserRole, false);
        }
    }

    // The dialog's own texts in its language (given in English).
    std::string text(const std::string& english) const {
        // Only German has translations; any text not in the table comes back in English.
        if (d_.language != Language::German) return english;
        static const std::pair<const char*, const char*> german[] = {
            {"Save As", "Speichern unter"},
            {"Open", "Öffnen"},
            {"Save in:", "Speichern in:"},
            {"Look in:", "Suchen in:"},
            {"Up One Level", "Übergeordneter Ordner"},
            {"File name:", "Dateiname:"},
            {"Save as type:", "Dateityp:"},
            {"Files of type:", "Dateityp:"},
            {"&Save", "&Speichern"},
            {"&Open", "Ö&ffnen"},
            {"The path is not valid. Choose a place on the drive ", "Der Pfad ist ungültig. Wählen Sie einen Ort auf dem Laufwerk "},
            {"Path does not exist.\nCheck the path and try again.",
             "Der Pfad ist nicht vorhanden.\nÜberprüfen Sie den Pfad, und wiederholen Sie den Vorgang."},
            {"File not found.\nCheck the file name and try again.",
             "Die Datei wurde nicht gefunden.\nÜberprüfen Sie den Dateinamen, und wiederholen Sie den Vorgang."},
            {" already exists.\nDo you want to replace it?", " ist bereits vorhanden.\nMöchten Sie die Datei ersetzen?"},
        };
        for (const auto& [e, g] : german)
            if (english == e) return g;
        return english;
    }

    void refuse(const QString& message) {
        // Only shows the message; the callers return afterwards, so the dialog stays open.
        MsgBox(ss(message), vbExclamation | vbOKOnly, ss(windowTitle()), d_.language);
    }

    // The name typed or picked: a folder is entered, a usable file name
    // ends the dialog, anything else is refused with a message.
    void choose(QString typed) {
        typed = typed.trimmed();
        if (typed.isEmpty()) return;
        QString path;
        // "D:" becomes "D:\"; "\x" or "/x" takes the drive of the folder shown ("C:" + "\x");
        // anything else is taken relative to folder_.
        if (QRegularExpression(QStringLiteral("^[A-Za-z]:")).match(typed).hasMatch())
            path = on_machine(typed.size() == 2 ? typed + '\\' : typed);
        else if (typed.startsWith('\\') || typed.startsWith('/'))
            path = on_machine(folder_.left(2) + typed);  // rooted on the drive shown
        else
            path = on_machine(folder_ + typed);
        if (path.isEmpty()) {
            QStringList drives;
            for (const QString& drive : drives_) drives << drive.left(2);
            // The drives are named without their backslash, as in "C:, D:".
            refuse(typed + '\n' + qs(text("The path is not valid. Choose a place on the drive ")) + drives.join(", ") + ".");
            return;
        }
        // A folder typed or double-clicked is entered and the name box is emptied.
        if (is_folder(path)) {
            enter(path);
            name_->clear();
            return;
        }
        // A path that ends in a backslash but is no folder is dropped without a message.
        if (path.endsWith('\\')) return;
        const QString file_name = path.mid(path.lastIndexOf('\\') + 1);
        // The default extension is added only when the last name has no dot: "report" becomes
        // "report.txt" with default_ext "txt", while "a.b" is left as it is.
        if (!d_.default_ext.empty() && !file_name.contains('.')) path += '.' + qs(d_.default_ext);
        // Adding a backslash lets parent_of cut off the file name: "C:\Docs\a.txt\" gives
        // "C:\Docs\".
        const QString parent = parent_of(path + '\\');
        if (!is_folder(parent)) {
            refuse(path + '\n' + qs(text("Path does not exist.\nCheck the path and try again.")));
            return;
        }
        // Open needs an existing regular file; Save needs only an existing folder.
        if (!save_ && !is_file(path)) {
            refuse(path + '\n' + qs(text("File not found.\nCheck the file name and try again.")));
            return;
        }
        // Save asks about replacing only when the file exists and overwrite_prompt is set; any
        // answer but Yes keeps the dialog open.
        if (save_ && is_file(path) && d_.overwrite_prompt &&
            MsgBox(ss(path) + text(" already exists.\nDo you want to replace it?"), vbExclamation | vbYesNo,
                   ss(windowTitle()), d_.language) != vbYes)
            return;
        // chosen is set before accept, so the caller reads it once exec returns Accepted.
        chosen = path;
        accept();
    }

    // Held by value, so the dialog keeps its own copy of the request after construction.
    FileDialog d_;
    bool save_;
    QList<Filter> filters_;
    QStringList drives_;  // "C:\\", "D:\\", ...
    // Set only by enter, so it is always a folder on one of the machine's drives, ending with a
    // backslash.
    QString folder_;
    QComboBox* places_ = nullptr;
    QToolButton* up_ = nullptr;
    QLabel* folder_label_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* types_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace

// A cancelled or closed dialog returns "", otherwise the Windows path chosen. The dialog is made a
// transient of the owner that owner_for picks before it runs.
std::string run_machine_file_dialog(const FileDialog& d, bool save) {
    MachineFileDialog dlg(d, save);
    own_dialog(&dlg, owner_for(&dlg));
    if (dlg.exec() != QDialog::Accepted) return {};
    return ss(dlg.chosen);
}

}  // namespace platform::ui::detail

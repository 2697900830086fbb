// SPDX-License-Identifier: MIT
#include "app/ProfileMenu.h"

#include "base/ErrorReport.h"
#include "app/ProfileStore.h"
#include "base/Prompts.h"

#include <QDir>
#include <QMenu>
#include <QSaveFile>

namespace {

const FileRequest kProfileFile{QStringLiteral("配置文件(*.ini)|*.ini"), QString(), QStringLiteral("ini")};

}  // namespace

ProfileMenu::ProfileMenu(ProfileStore &store, std::function<Profile()> current,
                         std::function<void(const Profile &)> apply, QObject *parent)
    : QObject(parent), store_(store), current_(std::move(current)), apply_(std::move(apply)) {}

void ProfileMenu::AddEntries(QMenu *menu) {
    menu->addSeparator();
    QMenu *profiles = menu->addMenu(QStringLiteral("配置(&P)"));
    const bool saved = store_.Has(inUse_);
    On(profiles->addAction(QStringLiteral("保存为配置(&S)...")), &QAction::triggered, this, &ProfileMenu::SaveClick);
    QAction *rename = profiles->addAction(QStringLiteral("重命名(&R)..."));
    QAction *remove = profiles->addAction(QStringLiteral("删除(&D)"));
    QAction *exported = profiles->addAction(QStringLiteral("导出(&E)..."));
    for (QAction *a : {rename, remove, exported}) a->setEnabled(saved);
    On(rename, &QAction::triggered, this, &ProfileMenu::RenameClick);
    On(remove, &QAction::triggered, this, &ProfileMenu::DeleteClick);
    On(exported, &QAction::triggered, this, &ProfileMenu::ExportClick);
    On(profiles->addAction(QStringLiteral("导入(&I)...")), &QAction::triggered, this, &ProfileMenu::ImportClick);
    const QStringList names = store_.Names();
    if (!names.isEmpty()) profiles->addSeparator();
    for (const QString &name : names) {
        // A name's own & is no accelerator.
        QString caption = name;
        QAction *entry = profiles->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setCheckable(true);
        entry->setChecked(name == inUse_);
        connect(entry, &QAction::triggered, this, [this, name] { Guarded([&] { ApplyClick(name); }); });
    }
}

void ProfileMenu::SetInUse(const QString &name) {
    if (name == inUse_) return;
    inUse_ = name;
    emit inUseChanged(name);
}

std::optional<QString> ProfileMenu::AskName(const QString &title, const QString &start) {
    const std::optional<QString> text = ActivePrompts().input({title, QStringLiteral("配置名称:"), start});
    if (!text) return std::nullopt;
    const QString name = text->trimmed();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("配置名称不能为空!"), QStringLiteral("输入错误"));
        return std::nullopt;
    }
    if (const QString why = ProfileNameProblem(name); !why.isEmpty()) {
        ShowMessage(QStringLiteral("配置名称不正确!"), QStringLiteral("输入错误"), why);
        return std::nullopt;
    }
    return name;
}

bool ProfileMenu::MayWrite(const QString &name, const QString &title) {
    return !store_.Has(name) ||
           ActivePrompts().question(QStringLiteral("配置 \"%1\" 已存在, 要替换它吗?").arg(name), title);
}

// A name already saved is saved over once the user agrees.
void ProfileMenu::SaveClick() {
    const QString title = QStringLiteral("保存为配置");
    const std::optional<QString> name = AskName(title, store_.Has(inUse_) ? inUse_ : QString());
    if (!name || !MayWrite(*name, title)) return;
    Profile profile = current_();
    profile.name = *name;
    store_.Save(profile);
    SetInUse(*name);
}

// A profile another run removed meanwhile has nothing to apply.
void ProfileMenu::ApplyClick(const QString &name) {
    const std::optional<Profile> profile = store_.Find(name);
    if (!profile) return;
    SetInUse(name);
    apply_(*profile);
}

void ProfileMenu::RenameClick() {
    if (!store_.Has(inUse_)) return;
    const QString title = QStringLiteral("重命名配置");
    const std::optional<QString> name = AskName(title, inUse_);
    if (!name || *name == inUse_ || !MayWrite(*name, title)) return;
    store_.Rename(inUse_, *name);
    SetInUse(*name);
}

void ProfileMenu::DeleteClick() {
    if (!store_.Has(inUse_) ||
        !ActivePrompts().question(QStringLiteral("要删除配置 \"%1\" 吗?").arg(inUse_), QStringLiteral("删除配置")))
        return;
    store_.Remove(inUse_);
    SetInUse(QString());
}

// The file as saved, so what goes out is what a later run would read.
void ProfileMenu::ExportClick() {
    const std::optional<Profile> profile = store_.Find(inUse_);
    if (!profile) return;
    FileRequest request = kProfileFile;
    request.proposedName = inUse_ + QStringLiteral(".ini");
    const std::optional<QString> path = ActivePrompts().saveFile(request);
    if (!path) return;
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ProfileText(*profile)) < 0 || !file.commit())
        throw Failure(QStringLiteral("无法导出配置到 %1: %2").arg(QDir::toNativeSeparators(*path), file.errorString()));
}

// Saved under the file's name, as the store writes it, not copied byte for byte.
void ProfileMenu::ImportClick() {
    const std::optional<QString> path = ActivePrompts().openFile(kProfileFile);
    if (!path) return;
    QString why;
    const std::optional<Profile> profile = ReadProfileFile(*path, &why);
    if (!profile) {
        ShowMessage(QStringLiteral("无法导入配置!"), QStringLiteral("输入错误"), why);
        return;
    }
    if (const QString problem = ProfileNameProblem(profile->name); !problem.isEmpty()) {
        ShowMessage(QStringLiteral("配置名称不正确!"), QStringLiteral("输入错误"), problem);
        return;
    }
    if (!MayWrite(profile->name, QStringLiteral("导入配置"))) return;
    store_.Save(*profile);
}

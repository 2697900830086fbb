// SPDX-License-Identifier: MIT
#include "app/ProfileMenu.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"

#include <QMenu>

#include <algorithm>

std::optional<Profile> FindProfile(const Options &options, const QString &name) {
    for (const Profile &p : options.Profiles())
        if (p.name == name) return p;
    return std::nullopt;
}

ProfileMenu::ProfileMenu(Options &options, std::function<Profile()> current,
                         std::function<void(const Profile &)> apply, QObject *parent)
    : QObject(parent), options_(options), current_(std::move(current)), apply_(std::move(apply)) {}

void ProfileMenu::AddEntries(QMenu *menu) {
    menu->addSeparator();
    QMenu *profiles = menu->addMenu(QStringLiteral("配置(&P)"));
    On(profiles->addAction(QStringLiteral("保存为配置(&S)...")), &QAction::triggered, this, &ProfileMenu::SaveClick);
    const QList<Profile> saved = options_.Profiles();
    if (!saved.isEmpty()) profiles->addSeparator();
    for (const Profile &p : saved) {
        // A name's own & is no accelerator.
        QString caption = p.name;
        QAction *entry = profiles->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        connect(entry, &QAction::triggered, this, [this, name = p.name] { Guarded([&] { ApplyClick(name); }); });
    }
}

// A name already saved is saved over once the user agrees, and comes first again.
void ProfileMenu::SaveClick() {
    const std::optional<QString> text =
        ActivePrompts().input({QStringLiteral("保存为配置"), QStringLiteral("配置名称:"), lastName_});
    if (!text) return;
    const QString name = text->trimmed();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("配置名称不能为空!"), QStringLiteral("输入错误"));
        return;
    }
    QList<Profile> saved = options_.Profiles();
    if (std::any_of(saved.begin(), saved.end(), [&](const Profile &p) { return p.name == name; }) &&
        !ActivePrompts().question(QStringLiteral("配置 \"%1\" 已存在, 要替换它吗?").arg(name),
                                  QStringLiteral("保存为配置")))
        return;
    Profile profile = current_();
    profile.name = name;
    saved.removeIf([&](const Profile &p) { return p.name == name; });
    saved.prepend(profile);
    options_.SetProfiles(saved);
    lastName_ = name;
}

// A profile another run removed meanwhile has nothing to apply.
void ProfileMenu::ApplyClick(const QString &name) {
    const std::optional<Profile> profile = FindProfile(options_, name);
    if (!profile) return;
    lastName_ = name;
    apply_(*profile);
}

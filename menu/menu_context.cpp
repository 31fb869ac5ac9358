/*
 * Stores per-user values, namely the last account id and the shelf choice. They go to an INI file
 * at settingsFile when one is set, or else to the platform's per-user settings store. Each call
 * opens a fresh QSettings and each write syncs at once, so the next call reads the new value.
 */
#include "menu_context.h"

#include <QSettings>
#include <memory>

namespace qbt {

namespace {
std::unique_ptr<QSettings> userSettings(const MenuContext& context) {
    if (!context.settingsFile.isEmpty())
        return std::make_unique<QSettings>(context.settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("QuillbyStoryloom"));
}
const QString kKey = QStringLiteral("UserInfo/UserID");
}  // namespace

QString rememberedAccount(const MenuContext& context) {
    return userSettings(context)->value(kKey).toString();
}

void rememberAccount(const MenuContext& context, const QString& account) {
    auto settings = userSettings(context);
    settings->setValue(kKey, account);
    settings->sync();
}

bool rememberedShelf(const MenuContext& context) {
    return userSettings(context)->value(QStringLiteral("Browser/Shelf"), false).toBool();
}

void rememberShelf(const MenuContext& context, bool shelf) {
    auto settings = userSettings(context);
    settings->setValue(QStringLiteral("Browser/Shelf"), shelf);
    settings->sync();
}

}  // namespace qbt

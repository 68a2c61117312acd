// The updater's code-signature check. Only Windows has one to rely on (Authenticode through
// WinVerifyTrust); elsewhere the updater cannot run and the hand-over is not attempted.
#include <QString>

#include <optional>

#ifdef Q_OS_WIN
#include <softpub.h>
#include <windows.h>
#include <wintrust.h>
#endif

namespace kvt {

std::optional<QString> verify_updater_signature(const QString& path)
{
#ifdef Q_OS_WIN
    const std::wstring file = path.toStdWString();
    WINTRUST_FILE_INFO info {};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = file.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS)
        return std::nullopt;
    return QStringLiteral("更新程序没有有效的代码签名 (0x%1)")
        .arg(static_cast<quint32>(status), 8, 16, QLatin1Char('0'));
#else
    (void)path;
    return QStringLiteral("本系统无法核验更新程序的代码签名");
#endif
}

} // namespace kvt

#include "usb_location_win.h"

#ifdef _WIN32

// windows.h goes first: the other two build on its types.
// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
// clang-format on

#include <cwctype>
#include <optional>
#include <vector>

namespace kvt {

namespace {

    // The Ports device class and the COM port interface class (ntddser.h, which MinGW lacks).
    const GUID kPortsClass = { 0x4D36E978, 0xE325, 0x11CE,
        { 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18 } };
    const GUID kComPortInterface = { 0x86E0D1E0, 0x8089, 0x11D0,
        { 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73 } };

    class DeviceInfoSet
    {
    public:
        explicit DeviceInfoSet(HDEVINFO set) : set_(set) { }

        ~DeviceInfoSet()
        {
            if (ok())
                SetupDiDestroyDeviceInfoList(set_);
        }

        DeviceInfoSet(const DeviceInfoSet&) = delete;
        DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

        bool ok() const { return set_ != INVALID_HANDLE_VALUE; }

        HDEVINFO get() const { return set_; }

    private:
        HDEVINFO set_;
    };

    std::wstring upper(std::wstring s)
    {
        for (wchar_t& c : s)
            c = static_cast<wchar_t>(std::towupper(c));
        return s;
    }

    std::wstring bare_port_name(const std::wstring& name)
    {
        const std::wstring prefix = L"\\\\.\\";
        if (name.compare(0, prefix.size(), prefix) == 0)
            return upper(name.substr(prefix.size()));
        return upper(name);
    }

    // "PortName" under the device's hardware key, where the port driver keeps the COM name.
    std::wstring port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device)
    {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            return {};
        wchar_t buffer[64] = {};
        DWORD type = 0;
        DWORD size = sizeof(buffer) - sizeof(wchar_t); // room for a terminating zero
        const LONG rc = RegQueryValueExW(
            key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            return {};
        return std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
    }

    std::wstring device_id_of(DEVINST node)
    {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            return {};
        return upper(id);
    }

    bool is_usb(const std::wstring& id)
    {
        return id.compare(0, 4, L"USB\\") == 0;
    }

    bool is_usb_interface(const std::wstring& id)
    {
        return is_usb(id) && id.find(L"&MI_") != std::wstring::npos;
    }

    // The USB device the port belongs to: the port's node itself, or the node above it through
    // a USB interface (a composite device's "&MI_xx") or the port driver's own bus (FTDIBUS ...).
    // A port on another bus (Bluetooth, PCI) has none.
    std::optional<std::wstring> usb_device_id_of(DEVINST port_node)
    {
        DEVINST node = port_node;
        for (int level = 0; level < 4; ++level) {
            const std::wstring id = device_id_of(node);
            if (id.empty())
                return std::nullopt;
            if (is_usb(id) && !is_usb_interface(id))
                return id;
            if (level > 0 && !is_usb_interface(id))
                return std::nullopt;
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
                return std::nullopt;
            node = parent;
        }
        return std::nullopt;
    }

    std::string utf8(const std::wstring& text)
    {
        if (text.empty())
            return {};
        const int size = WideCharToMultiByte(
            CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return {};
        std::string out(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
            nullptr, nullptr);
        return out;
    }

    // The first of the device's location paths (a list of strings, each zero-terminated).
    std::string first_location_path(const std::wstring& device_id)
    {
        DeviceInfoSet set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        if (!set.ok())
            return {};
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        if (!SetupDiOpenDeviceInfoW(set.get(), device_id.c_str(), nullptr, 0, &device))
            return {};
        DWORD type = 0;
        DWORD needed = 0;
        SetupDiGetDeviceRegistryPropertyW(
            set.get(), &device, SPDRP_LOCATION_PATHS, &type, nullptr, 0, &needed);
        if (needed == 0)
            return {};
        std::vector<wchar_t> buffer(needed / sizeof(wchar_t) + 2, L'\0');
        if (!SetupDiGetDeviceRegistryPropertyW(set.get(), &device, SPDRP_LOCATION_PATHS, &type,
                reinterpret_cast<BYTE*>(buffer.data()),
                static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t)), &needed)
            || type != REG_MULTI_SZ)
            return {};
        return utf8(std::wstring(buffer.data()));
    }

    // Looks through one device set for the port; empty when it is not there.
    std::optional<DEVINST> find_port(const GUID& guid, DWORD flags, const std::wstring& wanted)
    {
        DeviceInfoSet set(SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags));
        if (!set.ok())
            return std::nullopt;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof(device);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &device); ++i) {
            if (upper(port_name_of(set.get(), device)) == wanted)
                return device.DevInst;
        }
        return std::nullopt;
    }

} // namespace

std::string usb_location_of_com_port(const std::wstring& port_name)
{
    const std::wstring wanted = bare_port_name(port_name);
    if (wanted.empty())
        return {};
    std::optional<DEVINST> node = find_port(kPortsClass, DIGCF_PRESENT, wanted);
    if (!node)
        node = find_port(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, wanted);
    if (!node)
        return {};
    const std::optional<std::wstring> usb_device = usb_device_id_of(*node);
    if (!usb_device)
        return {};
    return first_location_path(*usb_device);
}

} // namespace kvt

#else

namespace kvt {

std::string usb_location_of_com_port(const std::wstring&)
{
    return {};
}

} // namespace kvt

#endif

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>DialogSettings</name>
    <message>
        <source>系统设置</source>
        <translation>System Settings</translation>
    </message>
    <message>
        <source>上位机版本：</source>
        <translation>App version:</translation>
    </message>
    <message>
        <source>v1.0.0</source>
        <translation>v1.0.0</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>- KVT固件更新 -</source>
        <translation>- KVT Firmware Update -</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware:</translation>
    </message>
    <message>
        <source>0.0.0</source>
        <translation>0.0.0</translation>
    </message>
    <message>
        <source>固件更新</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>kvt::UpdateChooser</name>
    <message>
        <source>选择Bootloader设备</source>
        <translation>Select bootloader device</translation>
    </message>
    <message>
        <source>选择所选的测试仪</source>
        <translation>Choose the selected tester</translation>
    </message>
    <message>
        <source>未读到序列号</source>
        <translation>serial number not read</translation>
    </message>
    <message>
        <source>未找到所选的测试仪</source>
        <translation>Selected tester not found</translation>
    </message>
    <message>
        <source>所选的测试仪（%1）已不在。
现在连接的是另一台测试仪（%2，端口 %3）。
是否改为更新这台测试仪？</source>
        <translation>The selected tester (%1) is no longer connected.
Another tester is connected now (%2, port %3).
Update this tester instead?</translation>
    </message>
    <message>
        <source>无法确认端口 %3 上的测试仪（%2）是所选的测试仪（%1）。
是否更新这台测试仪？</source>
        <translation>The tester on port %3 (%2) cannot be confirmed to be the selected tester (%1).
Update this tester?</translation>
    </message>
    <message>
        <source>固件更新失败：%1</source>
        <translation>Firmware update failed: %1</translation>
    </message>
</context>
<context>
    <name>kvt::FullUpdate</name>
    <message>
        <source>等待设备重启超时: %1 秒内未检测到本次更新的设备</source>
        <translation>Timed out waiting for the tester to restart: the tester of this update was not found within %1 s</translation>
    </message>
</context>
</TS>

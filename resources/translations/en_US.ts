<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>DialogGraphics</name>
    <message>
        <source>图形设置</source>
        <translation>Graphics Settings</translation>
    </message>
    <message>
        <source>UI 设置</source>
        <translation>UI Settings</translation>
    </message>
    <message>
        <source>界面主题</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>输入方式</source>
        <translation>Input mode</translation>
    </message>
    <message>
        <source>暗黑风格</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>明亮风格</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>按位更改</source>
        <translation>By digit</translation>
    </message>
    <message>
        <source>自由更改</source>
        <translation>Free</translation>
    </message>
    <message>
        <source>图表设置</source>
        <translation>Chart Settings</translation>
    </message>
    <message>
        <source>最大刷新率</source>
        <translation>Max refresh rate</translation>
    </message>
    <message>
        <source>fps</source>
        <translation>fps</translation>
    </message>
    <message>
        <source>记录点数</source>
        <translation>Buffer points</translation>
    </message>
    <message>
        <source>最小显示点数</source>
        <translation>Min shown points</translation>
    </message>
    <message>
        <source>pts</source>
        <translation>pts</translation>
    </message>
    <message>
        <source>OpenGL加速</source>
        <translation>OpenGL</translation>
    </message>
    <message>
        <source>曲线抗锯齿</source>
        <translation>Antialiasing</translation>
    </message>
    <message>
        <source>状态区设置</source>
        <translation>Readout Settings</translation>
    </message>
    <message>
        <source>插值方式</source>
        <translation>Interpolation</translation>
    </message>
    <message>
        <source>不进行插值</source>
        <translation>None</translation>
    </message>
    <message>
        <source>一位插值</source>
        <translation>1 digit</translation>
    </message>
    <message>
        <source>二位插值</source>
        <translation>2 digits</translation>
    </message>
    <message>
        <source>三位插值</source>
        <translation>3 digits</translation>
    </message>
    <message>
        <source>置零阈值</source>
        <translation>Zero Thresholds</translation>
    </message>
    <message>
        <source>V</source>
        <translation>V</translation>
    </message>
    <message>
        <source>A</source>
        <translation>A</translation>
    </message>
    <message>
        <source>手动校准 (读/写)</source>
        <translation>Manual calibration (read/write)</translation>
    </message>
    <message>
        <source>应用校准参数 (y=kx+b)</source>
        <translation>Apply calibration (y=kx+b)</translation>
    </message>
    <message>
        <source>Vk=</source>
        <translation>Vk=</translation>
    </message>
    <message>
        <source>Vb=</source>
        <translation>Vb=</translation>
    </message>
    <message>
        <source>Ik=</source>
        <translation>Ik=</translation>
    </message>
    <message>
        <source>Ib=</source>
        <translation>Ib=</translation>
    </message>
    <message>
        <source>确定 / OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DialogSettings</name>
    <message>
        <source>系统设置</source>
        <translation>System Settings</translation>
    </message>
    <message>
        <source>- 连接设置 -</source>
        <translation>- Connection -</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>- 系统设置 -</source>
        <translation>- System -</translation>
    </message>
    <message>
        <source>设置最大输出功率</source>
        <translation>Set max output power</translation>
    </message>
    <message>
        <source> W</source>
        <translation> W</translation>
    </message>
    <message>
        <source>触发输出校准 (7V)</source>
        <translation>Calibrate output (7V)</translation>
    </message>
    <message>
        <source>触发输入校准 (20V)</source>
        <translation>Calibrate input (20V)</translation>
    </message>
    <message>
        <source>开启短路保护</source>
        <translation>Short protection on</translation>
    </message>
    <message>
        <source>关闭短路保护</source>
        <translation>Short protection off</translation>
    </message>
    <message>
        <source>锁定设备按键</source>
        <translation>Lock device keys</translation>
    </message>
    <message>
        <source>解锁设备按键</source>
        <translation>Unlock device keys</translation>
    </message>
    <message>
        <source>固件更新</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>其它设置</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>开启输出前显示警告</source>
        <translation>Warn before the output is switched on</translation>
    </message>
    <message>
        <source>输出开启警告</source>
        <translation>Output warning</translation>
    </message>
    <message>
        <source>输出状态下不允许包括辅助功能在内的设定值修改操作</source>
        <translation>While the output is on, no setting can be changed, auxiliary functions included</translation>
    </message>
    <message>
        <source>输出时锁定参数</source>
        <translation>Lock settings</translation>
    </message>
    <message>
        <source>保存 / OK</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>CustomMessageBox</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>RNLGraphics</name>
    <message>
        <source>图形设置</source>
        <translation>Graphics Settings</translation>
    </message>
    <message>
        <source>记录点数最多为 %1 点，已保持原设置 %2 点。</source>
        <translation>The record length is at most %1 points; the current %2 points are kept.</translation>
    </message>
</context>
<context>
    <name>TransparentFloatingWindow</name>
    <message>
        <source>电压 U</source>
        <translation>Volt U</translation>
    </message>
    <message>
        <source>电流 I</source>
        <translation>Curr I</translation>
    </message>
    <message>
        <source>功率 P</source>
        <translation>Power P</translation>
    </message>
    <message>
        <source>折叠</source>
        <translation>Fold</translation>
    </message>
    <message>
        <source>展开</source>
        <translation>Unfold</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>RNLSettings</name>
    <message>
        <source>系统设置</source>
        <translation>System Settings</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
</context>
<context>
    <name>ResultGraphWindow</name>
    <message>
        <source>多项式拟合次数:</source>
        <translation>Polynomial fit degree:</translation>
    </message>
</context>
<context>
    <name>FileNotices</name>
    <message>
        <source>程序文件夹不可写入，设置、录制和日志保存在：</source>
        <translation>The program folder may not be written; settings, recordings and the log go to:</translation>
    </message>
    <message>
        <source>设置未能保存，原设置文件保持不变，下次保存时重试：</source>
        <translation>The settings could not be saved; the settings file is kept as it was, and the next save tries again:</translation>
    </message>
    <message>
        <source>设置未保存</source>
        <translation>Settings not saved</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>磁盘或文件夹只读</source>
        <translation>the disk or folder is read-only</translation>
    </message>
    <message>
        <source>文件夹不存在</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>the file exists already</translation>
    </message>
    <message>
        <source>系统拒绝写入（%1）</source>
        <translation>the system refused the write (%1)</translation>
    </message>
</context>
</TS>

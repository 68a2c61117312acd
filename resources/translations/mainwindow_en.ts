<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>KVT-01 无线充电测试仪上位机</source>
        <translation>KVT-01 Wireless Charging Tester</translation>
    </message>
    <message>
        <source>  电压</source>
        <translation>  Voltage</translation>
    </message>
    <message>
        <source>  电流</source>
        <translation>  Current</translation>
    </message>
    <message>
        <source>  功率</source>
        <translation>  Power</translation>
    </message>
    <message>
        <source>  容量</source>
        <translation>  Capacity</translation>
    </message>
    <message>
        <source>平均功率</source>
        <translation>Avg Power</translation>
    </message>
    <message>
        <source>能量</source>
        <translation>Energy</translation>
    </message>
    <message>
        <source>X/Y数据:</source>
        <translation>X/Y data:</translation>
    </message>
    <message>
        <source>上窗口数据</source>
        <translation>Upper chart data</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>核心温度</source>
        <translation>Core temp</translation>
    </message>
    <message>
        <source>负载温度</source>
        <translation>Load temp</translation>
    </message>
    <message>
        <source>外部探头温度</source>
        <translation>Probe temp</translation>
    </message>
    <message>
        <source>整流桥温度</source>
        <translation>Bridge temp</translation>
    </message>
    <message>
        <source>线圈温度</source>
        <translation>Coil temp</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>下窗口数据</source>
        <translation>Lower chart data</translation>
    </message>
    <message>
        <source>采样</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>实时采样率</source>
        <translation>Live sample rate</translation>
    </message>
    <message>
        <source>0.0Hz</source>
        <translation>0.0Hz</translation>
    </message>
    <message>
        <source>将原始数据记录到CSV文件，不受图形缓冲区限制</source>
        <translation>Record the raw data to a CSV file, beyond the chart buffer</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>导出当前数据缓冲区的有效数据</source>
        <translation>Export the valid data of the chart buffer</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>切换数据波形是否自动适应窗口</source>
        <translation>Switch automatic fitting of the curves to the window</translation>
    </message>
    <message>
        <source>适应</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>切换数据监控悬浮窗</source>
        <translation>Show or hide the floating monitor</translation>
    </message>
    <message>
        <source>浮窗</source>
        <translation>Float</translation>
    </message>
    <message>
        <source>清零平均功率和能量累计</source>
        <translation>Reset the average power and the accumulated energy</translation>
    </message>
    <message>
        <source>回零</source>
        <translation>Zero</translation>
    </message>
    <message>
        <source>清空波形数据缓冲区</source>
        <translation>Empty the chart data buffer</translation>
    </message>
    <message>
        <source>清空</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>停止数据波形刷新（数据缓冲区仍在更新）</source>
        <translation>Stop refreshing the curves (the data buffer keeps filling)</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>握手协议:</source>
        <translation>Protocol:</translation>
    </message>
    <message>
        <source>-</source>
        <translation>-</translation>
    </message>
    <message>
        <source>信号强度:</source>
        <translation>Signal:</translation>
    </message>
    <message>
        <source>0%</source>
        <translation>0%</translation>
    </message>
    <message>
        <source>握手功率:</source>
        <translation>Negotiated:</translation>
    </message>
    <message>
        <source>0W</source>
        <translation>0W</translation>
    </message>
    <message>
        <source>潜在功率:</source>
        <translation>Potential:</translation>
    </message>
    <message>
        <source>测试时间:</source>
        <translation>Test time:</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
    <message>
        <source>CE:</source>
        <translation>CE:</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>线圈温度:</source>
        <translation>Coil temp:</translation>
    </message>
    <message>
        <source>0℃</source>
        <translation>0℃</translation>
    </message>
    <message>
        <source>RP:</source>
        <translation>RP:</translation>
    </message>
    <message>
        <source>核心温度:</source>
        <translation>Core temp:</translation>
    </message>
    <message>
        <source>工作频率:</source>
        <translation>Freq:</translation>
    </message>
    <message>
        <source>0 Khz</source>
        <translation>0 Khz</translation>
    </message>
    <message>
        <source>负载温度:</source>
        <translation>Load temp:</translation>
    </message>
    <message>
        <source>整流桥温度:</source>
        <translation>Bridge:</translation>
    </message>
    <message>
        <source>外部探头温度:</source>
        <translation>Probe:</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>调试设置</source>
        <translation>Debug settings</translation>
    </message>
    <message>
        <source>🔋 协议配置</source>
        <translation>🔋 Protocol Setup</translation>
    </message>
    <message>
        <source>运行协议：</source>
        <translation>Protocol:</translation>
    </message>
    <message>
        <source>BPP 5W</source>
        <translation>BPP 5W</translation>
    </message>
    <message>
        <source>EPP 15W</source>
        <translation>EPP 15W</translation>
    </message>
    <message>
        <source>Qi2 MPP 15W</source>
        <translation>Qi2 MPP 15W</translation>
    </message>
    <message>
        <source>Qi2.2 MPP 25W</source>
        <translation>Qi2.2 MPP 25W</translation>
    </message>
    <message>
        <source>Apple 7.5W</source>
        <translation>Apple 7.5W</translation>
    </message>
    <message>
        <source>Apple MagSafe 15W</source>
        <translation>Apple MagSafe 15W</translation>
    </message>
    <message>
        <source>FAKE MagSafe</source>
        <translation>FAKE MagSafe</translation>
    </message>
    <message>
        <source>PPDE 10W</source>
        <translation>PPDE 10W</translation>
    </message>
    <message>
        <source>Sumsung 15W</source>
        <translation>Samsung 15W</translation>
    </message>
    <message>
        <source>Xiaomi </source>
        <translation>Xiaomi </translation>
    </message>
    <message>
        <source>Huawei</source>
        <translation>Huawei</translation>
    </message>
    <message>
        <source>OPPO</source>
        <translation>OPPO</translation>
    </message>
    <message>
        <source>VIVO</source>
        <translation>VIVO</translation>
    </message>
    <message>
        <source>Redmi</source>
        <translation>Redmi</translation>
    </message>
    <message>
        <source>Realme</source>
        <translation>Realme</translation>
    </message>
    <message>
        <source>iQOO</source>
        <translation>iQOO</translation>
    </message>
    <message>
        <source>Meizu</source>
        <translation>Meizu</translation>
    </message>
    <message>
        <source>Honor</source>
        <translation>Honor</translation>
    </message>
    <message>
        <source>Generic</source>
        <translation>Generic</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>FOD补偿：</source>
        <translation>FOD offset:</translation>
    </message>
    <message>
        <source>+500</source>
        <translation>+500</translation>
    </message>
    <message>
        <source>负载电压电流设置:(非必要请勿修改)</source>
        <translation>Load V/I (change only if needed):</translation>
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
        <source>发送电池充满指令</source>
        <translation>Send battery full</translation>
    </message>
    <message>
        <source>⚡ 协议控制</source>
        <translation>⚡ Protocol Control</translation>
    </message>
    <message>
        <source>Control Error:</source>
        <translation>Control Error:</translation>
    </message>
    <message>
        <source>发送所设置的CE大小</source>
        <translation>Send the control error set here</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>EPT:</source>
        <translation>EPT:</translation>
    </message>
    <message>
        <source>充满 / 01</source>
        <translation>Charged / 01</translation>
    </message>
    <message>
        <source>故障 / 02</source>
        <translation>Fault / 02</translation>
    </message>
    <message>
        <source>过温 / 03</source>
        <translation>Over temp / 03</translation>
    </message>
    <message>
        <source>过压 / 04</source>
        <translation>Over voltage / 04</translation>
    </message>
    <message>
        <source>过流 / 05</source>
        <translation>Over current / 05</translation>
    </message>
    <message>
        <source>电池故障 / 06</source>
        <translation>Battery fault / 06</translation>
    </message>
    <message>
        <source>工作点异常 / 08</source>
        <translation>Bad op. point / 08</translation>
    </message>
    <message>
        <source>协商异常 / 0A</source>
        <translation>Negotiation / 0A</translation>
    </message>
    <message>
        <source>重启 / 0B</source>
        <translation>Restart / 0B</translation>
    </message>
    <message>
        <source>Reping / 0C</source>
        <translation>Reping / 0C</translation>
    </message>
    <message>
        <source>NFC / 0D</source>
        <translation>NFC / 0D</translation>
    </message>
    <message>
        <source>NA / 0E</source>
        <translation>NA / 0E</translation>
    </message>
    <message>
        <source>NA / 0F</source>
        <translation>NA / 0F</translation>
    </message>
    <message>
        <source>指定数据包：（16进制，空格分隔）</source>
        <translation>Custom packet (hex, space-separated):</translation>
    </message>
    <message>
        <source>启动自动化协议检测</source>
        <translation>Start automatic protocol test</translation>
    </message>
    <message>
        <source>协议</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>协议信息查看</source>
        <translation>View protocol information</translation>
    </message>
    <message>
        <source>EPP 数据</source>
        <translation>EPP Data</translation>
    </message>
    <message>
        <source>制造商 ID:</source>
        <translation>Manufacturer ID:</translation>
    </message>
    <message>
        <source>支持鉴权:</source>
        <translation>Authentication:</translation>
    </message>
    <message>
        <source>双工通信:</source>
        <translation>Duplex comms:</translation>
    </message>
    <message>
        <source>带外通信:</source>
        <translation>Out-of-band comms:</translation>
    </message>
    <message>
        <source>WPID:</source>
        <translation>WPID:</translation>
    </message>
    <message>
        <source>NRS 比例:</source>
        <translation>NRS ratio:</translation>
    </message>
    <message>
        <source>MPP 数据</source>
        <translation>MPP Data</translation>
    </message>
    <message>
        <source>设备ID:</source>
        <translation>Device ID:</translation>
    </message>
    <message>
        <source>功率限制原因:</source>
        <translation>Power limit reason:</translation>
    </message>
    <message>
        <source>支持校准:</source>
        <translation>Calibration:</translation>
    </message>
    <message>
        <source>缓存大小:</source>
        <translation>Buffer size:</translation>
    </message>
    <message>
        <source>并发数据流:</source>
        <translation>Concurrent streams:</translation>
    </message>
    <message>
        <source>g_goil_rx:</source>
        <translation>g_goil_rx:</translation>
    </message>
    <message>
        <source>APP:</source>
        <translation>APP:</translation>
    </message>
    <message>
        <source>UID:</source>
        <translation>UID:</translation>
    </message>
    <message>
        <source>充电模拟</source>
        <translation>Battery Sim</translation>
    </message>
    <message>
        <source>电池充电模拟测试</source>
        <translation>Battery charging simulation</translation>
    </message>
    <message>
        <source>点击开启功能</source>
        <translation>Click to start</translation>
    </message>
    <message>
        <source>Charge Time: 00:00:00</source>
        <translation>Charge Time: 00:00:00</translation>
    </message>
    <message>
        <source>🔋 充电配置</source>
        <translation>🔋 Charge Setup</translation>
    </message>
    <message>
        <source>从文件加载充电曲线数据</source>
        <translation>Load charge curve data from a file</translation>
    </message>
    <message>
        <source>加载曲线</source>
        <translation>Load curve</translation>
    </message>
    <message>
        <source>预览当前充电曲线</source>
        <translation>Preview the current charge curve</translation>
    </message>
    <message>
        <source>查看曲线</source>
        <translation>View curve</translation>
    </message>
    <message>
        <source>充电曲线</source>
        <translation>Curve</translation>
    </message>
    <message>
        <source>选择要使用的充电曲线类型</source>
        <translation>Choose the charge curve to use</translation>
    </message>
    <message>
        <source>⚡ 充电控制</source>
        <translation>⚡ Charge Control</translation>
    </message>
    <message>
        <source>当前电量</source>
        <translation>Charge now</translation>
    </message>
    <message>
        <source>设置电池当前电量百分比</source>
        <translation>Set the present charge level in percent</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>目标电量</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>设置充电目标电量百分比</source>
        <translation>Set the charge level to stop at, in percent</translation>
    </message>
    <message>
        <source>执行频率</source>
        <translation>Update rate</translation>
    </message>
    <message>
        <source>设置充电模拟计算频率</source>
        <translation>Set how often the simulation is computed</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>🔧 电池参数</source>
        <translation>🔧 Battery Parameters</translation>
    </message>
    <message>
        <source>单节容量</source>
        <translation>Cell capacity</translation>
    </message>
    <message>
        <source>设置单节电池的能量容量</source>
        <translation>Set the energy capacity of one cell</translation>
    </message>
    <message>
        <source>Wh</source>
        <translation>Wh</translation>
    </message>
    <message>
        <source>单节内阻</source>
        <translation>Cell resistance</translation>
    </message>
    <message>
        <source>设置单节电池的内阻值</source>
        <translation>Set the internal resistance of one cell</translation>
    </message>
    <message>
        <source>mΩ</source>
        <translation>mΩ</translation>
    </message>
    <message>
        <source>串联节数</source>
        <translation>Cells in series</translation>
    </message>
    <message>
        <source>设置电池串联的节数</source>
        <translation>Set the number of cells in series</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>设置</source>
        <comment>tab title</comment>
        <translation>Settings</translation>
    </message>
    <message>
        <source>负载配置</source>
        <translation>Load Setup</translation>
    </message>
    <message>
        <source>内部负载</source>
        <translation>Internal load</translation>
    </message>
    <message>
        <source>外部负载</source>
        <translation>External load</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device Information</translation>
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
        <source>内核版本：</source>
        <translation>Kernel:</translation>
    </message>
    <message>
        <source>硬件版本：</source>
        <translation>Hardware:</translation>
    </message>
    <message>
        <source>查询版本</source>
        <translation>Query versions</translation>
    </message>
    <message>
        <source>查询 SN</source>
        <translation>Query SN</translation>
    </message>
    <message>
        <source>系统设置</source>
        <translation>System Settings</translation>
    </message>
    <message>
        <source>电压补偿：</source>
        <translation>V comp.:</translation>
    </message>
    <message>
        <source>电流补偿：</source>
        <translation>I comp.:</translation>
    </message>
    <message>
        <source>频率补偿：</source>
        <translation>F comp.:</translation>
    </message>
    <message>
        <source>恢复出厂设置</source>
        <translation>Factory reset</translation>
    </message>
    <message>
        <source>Qi协议分析仪</source>
        <translation>Qi Protocol Analyzer</translation>
    </message>
    <message>
        <source>软件/固件更新</source>
        <translation>Software/Firmware Update</translation>
    </message>
    <message>
        <source>图形设置</source>
        <translation>Graphics Settings</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>连接/断开</source>
        <translation>Connect/Disconnect</translation>
    </message>
</context>
<context>
    <name>RNLMainwindow</name>
    <message>
        <source> KVT Wireless Charging Tester GUI</source>
        <translation> KVT Wireless Charging Tester GUI</translation>
    </message>
    <message>
        <source> KVT 无线充电测试仪 上位机</source>
        <translation> KVT Wireless Charging Tester GUI</translation>
    </message>
    <message>
        <source>KVT  无线充电测试仪上位机</source>
        <translation>KVT  Wireless Charging Tester GUI</translation>
    </message>
    <message>
        <source>dis Connect</source>
        <translation>dis Connect</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Bootloader模式</source>
        <translation>Bootloader mode</translation>
    </message>
    <message>
        <source>Bootloader设备已连接</source>
        <translation>Bootloader device connected</translation>
    </message>
    <message>
        <source>检测到Bootloader设备</source>
        <translation>Bootloader device detected</translation>
    </message>
    <message>
        <source>未找到KVT</source>
        <translation>KVT not found</translation>
    </message>
    <message>
        <source>没有权限打开串口 %1。</source>
        <translation>No permission to open the serial port %1.</translation>
    </message>
    <message>
        <source>该设备属于用户组 %1，请把当前用户加入该组：
sudo usermod -aG %1 $USER
然后注销并重新登录。</source>
        <translation>The device belongs to the group %1. Add your user to that group:
sudo usermod -aG %1 $USER
then log out and log in again.</translation>
    </message>
    <message>
        <source>该设备没有向任何用户组开放读写，请让管理员为当前用户开放该设备的读写权限。</source>
        <translation>No group may read and write the device; ask the administrator to give your user read and write access to it.</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>确定要打开输出?</source>
        <translation>Switch the output on?</translation>
    </message>
</context>
<context>
    <name>DeviceSelectionDialog</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择KVT设备</source>
        <translation>Select KVT device</translation>
    </message>
    <message>
        <source>发现多台KVT设备，请选择要连接的设备:</source>
        <translation>Several KVT devices were found. Choose the one to connect:</translation>
    </message>
</context>
<context>
    <name>SerialDevicesDebugDialog</name>
    <message>
        <source>串口设备调试信息</source>
        <translation>Serial port information</translation>
    </message>
    <message>
        <source>未找到处于Bootloader模式的设备。以下是系统中的全部串口设备：</source>
        <translation>No device in bootloader mode was found. These are all serial ports of the system:</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>描述</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>正常模式的USB标识: VID 0906, PID 5A3E（绿色行）
Bootloader模式的USB标识: VID 07E7, PID 5A42（蓝色行）
N/A 表示该端口没有报告USB标识。
请检查测试仪是否已进入Bootloader模式。</source>
        <translation>USB identity in normal mode: VID 0906, PID 5A3E (green rows)
USB identity in bootloader mode: VID 07E7, PID 5A42 (blue rows)
N/A means that the port reports no USB identity.
Please check that the tester has entered bootloader mode.</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>无设备</source>
        <translation>No device</translation>
    </message>
    <message>
        <source>未检测到任何串口设备</source>
        <translation>No serial port was detected</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>加载设备信息失败: </source>
        <translation>Failed to load the device information: </translation>
    </message>
</context>
<context>
    <name>RNLMainwindow</name>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>功率</source>
        <translation>Power</translation>
    </message>
    <message>
        <source>核心温度</source>
        <translation>Core temp</translation>
    </message>
    <message>
        <source>负载温度</source>
        <translation>Load temp</translation>
    </message>
    <message>
        <source>外部探头温度</source>
        <translation>Probe temp</translation>
    </message>
    <message>
        <source>整流桥温度</source>
        <translation>Bridge temp</translation>
    </message>
    <message>
        <source>线圈温度</source>
        <translation>Coil temp</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>确定要清空数据缓冲区吗？</source>
        <translation>Clear the data buffer?</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>适应</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>手动</source>
        <translation>Manual</translation>
    </message>
</context>
<context>
    <name>RNLMainwindow</name>
    <message>
        <source>数据已保存至：</source>
        <translation>Data saved to:</translation>
    </message>
    <message>
        <source>打开文件路径</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>无法打开文件夹</source>
        <translation>Cannot open the folder</translation>
    </message>
    <message>
        <source>没有可用的文件管理器，请手动打开：</source>
        <translation>No file manager is available; please open it yourself:</translation>
    </message>
    <message>
        <source>录制失败</source>
        <translation>Recording failed</translation>
    </message>
    <message>
        <source>无法创建录制文件：</source>
        <translation>Cannot create the recording file:</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>录制数据写入失败，将在下次保存时重试：</source>
        <translation>Writing the recording failed; it is tried again at the next save:</translation>
    </message>
    <message>
        <source>录制完成</source>
        <translation>Recording finished</translation>
    </message>
    <message>
        <source>录制数据未能全部写入：</source>
        <translation>The recording could not be written completely:</translation>
    </message>
    <message>
        <source>未写入的采样点数：</source>
        <translation>Samples not written: </translation>
    </message>
    <message>
        <source>内存中保留的采样点数：</source>
        <translation>Samples held in memory: </translation>
    </message>
    <message>
        <source>保存数据</source>
        <translation>Save data</translation>
    </message>
    <message>
        <source>保存失败</source>
        <translation>Save failed</translation>
    </message>
    <message>
        <source>数据保存失败：</source>
        <translation>Saving the data failed:</translation>
    </message>
    <message>
        <source>保存完成</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>CSV文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>SOC</source>
        <translation>SOC</translation>
    </message>
    <message>
        <source>点击开启功能</source>
        <translation>Click to start</translation>
    </message>
    <message>
        <source>点击关闭功能</source>
        <translation>Click to stop</translation>
    </message>
</context>
</TS>

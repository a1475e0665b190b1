<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>veltane::CAboutDlg</name>
    <message>
        <source>关于 Veltane</source>
        <translation>About Veltane</translation>
    </message>
    <message>
        <source>图像降噪 %1</source>
        <translation>Noise Reduction %1</translation>
    </message>
</context>
<context>
    <name>veltane::CEnhanceYC</name>
    <message>
        <source>滤镜设置</source>
        <translation>Adjustments: Before and After</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>原图</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>效果</source>
        <translation>Adjusted</translation>
    </message>
    <message>
        <source>实际大小 (100%)</source>
        <translation>Actual size (100%)</translation>
    </message>
    <message>
        <source>两侧都以100%显示图像的一部分；在图上拖动可移动该部分</source>
        <translation>Both sides show part of the image at 100%; drag on a picture to move that part</translation>
    </message>
</context>
<context>
    <name>veltane::CMainFrame</name>
    <message>
        <source>16 位</source>
        <translation>16-bit</translation>
    </message>
    <message>
        <source>透明度</source>
        <translation>alpha</translation>
    </message>
    <message>
        <source>本机逻辑处理器数：%1</source>
        <translation>Logical processors on this machine: %1</translation>
    </message>
    <message>
        <source>没有为此链接设置地址。</source>
        <translation>No address is set for this link.</translation>
    </message>
    <message>
        <source>没有可以打开使用手册的程序。
使用手册位于：%1</source>
        <translation>No program is available to open the manual.
The manual is at: %1</translation>
    </message>
    <message>
        <source>没有可以打开 %1 的程序。</source>
        <translation>No program is available to open %1.</translation>
    </message>
    <message>
        <source>所有图象文件</source>
        <translation>All image files</translation>
    </message>
    <message>
        <source>正在分析图象噪声...     </source>
        <translation>Analyzing image noise...     </translation>
    </message>
    <message>
        <source>坐标</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>RGB值</source>
        <translation>RGB</translation>
    </message>
    <message>
        <source>尺寸</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>尺寸：00000X00000</source>
        <translation>Size: 00000×00000</translation>
    </message>
    <message>
        <source>噪声配置准备就绪...</source>
        <translation>Noise profile ready...</translation>
    </message>
    <message>
        <source>正在分析图像噪声...</source>
        <translation>Analyzing image noise...</translation>
    </message>
    <message>
        <source>正在消除图像噪声...</source>
        <translation>Removing image noise...</translation>
    </message>
    <message>
        <source>任务已经被取消...</source>
        <translation>Task canceled...</translation>
    </message>
    <message>
        <source>耗时：%1 秒</source>
        <translation>Time taken: %1 s</translation>
    </message>
    <message>
        <source>无法打开图像文件 %1：%2</source>
        <translation>Cannot open image file %1: %2</translation>
    </message>
    <message>
        <source>图像有尚未保存的修改。</source>
        <translation>The image has changes that have not been saved.</translation>
    </message>
    <message>
        <source>保存这些修改吗？</source>
        <translation>Do you want to save them?</translation>
    </message>
    <message>
        <source>放弃这些修改吗？</source>
        <translation>Do you want to discard them?</translation>
    </message>
</context>
<context>
    <name>veltane::CNoiseAdvanced</name>
    <message>
        <source>高频</source>
        <translation>High</translation>
    </message>
    <message>
        <source>中频</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>低频</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>超低频</source>
        <translation>Very low</translation>
    </message>
    <message>
        <source>噪声:亮度分析</source>
        <translation>Noise: by luminance</translation>
    </message>
    <message>
        <source>噪声:频率分析</source>
        <translation>Noise: by frequency</translation>
    </message>
    <message>
        <source>暗部</source>
        <translation>Shadows</translation>
    </message>
    <message>
        <source>中间调</source>
        <translation>Midtones</translation>
    </message>
    <message>
        <source>亮部</source>
        <translation>Highlights</translation>
    </message>
    <message>
        <source>亮度 %1 处的噪声系数</source>
        <translation>Noise factor at brightness %1</translation>
    </message>
    <message>
        <source>测得的噪声 %1，使用 %2</source>
        <translation>Measured noise %1, used %2</translation>
    </message>
</context>
<context>
    <name>veltane::CNoiseBasic</name>
    <message>
        <source>降噪强度</source>
        <translation>Strength</translation>
    </message>
    <message>
        <source>降噪量</source>
        <translation>Amount</translation>
    </message>
    <message>
        <source>细节处理</source>
        <translation>Detail</translation>
    </message>
    <message>
        <source>亮度通道</source>
        <translation>Luminance</translation>
    </message>
    <message>
        <source>色度通道</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>整体调整</source>
        <translation>Overall</translation>
    </message>
    <message>
        <source>暗部调整</source>
        <translation>Shadows</translation>
    </message>
    <message>
        <source>亮部调整</source>
        <translation>Highlights</translation>
    </message>
    <message>
        <source>消除残留</source>
        <translation>Remove residue</translation>
    </message>
    <message>
        <source>细节增强</source>
        <translation>Enhance detail</translation>
    </message>
    <message>
        <source>降噪之后</source>
        <translation>After denoising</translation>
    </message>
    <message>
        <source>恢复色彩细节</source>
        <translation>Recover colour detail</translation>
    </message>
    <message>
        <source>降噪后按结果的结构从原图取回色彩：细小的彩色细节回来，色彩噪点和色斑仍被抹平</source>
        <translation>After denoising, take the colour back from the original where it follows the result's structure: fine coloured detail returns, colour noise and blotches stay smoothed</translation>
    </message>
    <message>
        <source>校正暗部</source>
        <translation>Correct dark tones</translation>
    </message>
    <message>
        <source>噪点在纯黑处被截断，暗部平均后偏亮；降噪后把暗部压回原有的亮度，夜空不再发灰</source>
        <translation>Noise is clipped at black, so dark tones average out too light; after denoising, bring them back down to their true level, so night skies do not turn grey</translation>
    </message>
</context>
<context>
    <name>veltane::CNoiseSpec</name>
    <message>
        <source>自定义...</source>
        <translation>Custom...</translation>
    </message>
    <message>
        <source>降噪预览</source>
        <translation>Denoise Preview</translation>
    </message>
    <message>
        <source>预设</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>备份</source>
        <translation>Back Up</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>基本设置</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>高级设置</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>另存为</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>预设备份文件 (*.vtp)</source>
        <translation>Preset backup files (*.vtp)</translation>
    </message>
    <message>
        <source>无法写入预设备份文件 %1。</source>
        <translation>Cannot write the preset backup file %1.</translation>
    </message>
    <message>
        <source>无法读取预设备份文件 %1。</source>
        <translation>Cannot read the preset backup file %1.</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>按这张图像自身的噪声和色彩细节选择七项设置</source>
        <translation>Choose the seven settings from this image's own noise and colour detail</translation>
    </message>
    <message>
        <source>无法保存预设：%1</source>
        <translation>Cannot save the presets: %1</translation>
    </message>
    <message>
        <source>在预览上按住鼠标查看原图，拖动可移动预览位置。</source>
        <translation>Hold the mouse button on the preview to see the original; drag to move the preview.</translation>
    </message>
    <message>
        <source>适合窗口</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>预览的缩放：100% 时一个像素对应一个屏幕像素</source>
        <translation>Zoom of the preview: at 100% one pixel of the photograph is one pixel of the screen</translation>
    </message>
    <message>
        <source>缩放：</source>
        <translation>Zoom:</translation>
    </message>
</context>
<context>
    <name>veltane::CRibbonBar</name>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
</context>
<context>
    <name>veltane::CSaveDialog</name>
    <message>
        <source>另存为</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>保存在:</source>
        <translation>Save in:</translation>
    </message>
    <message>
        <source>文件名:</source>
        <translation>File name:</translation>
    </message>
    <message>
        <source>保存类型:</source>
        <translation>Save as type:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1保存质量</source>
        <translation>%1 Quality</translation>
    </message>
    <message>
        <source>恢复默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>高 100</source>
        <translation>High 100</translation>
    </message>
    <message>
        <source>大文件</source>
        <translation>Large file</translation>
    </message>
    <message>
        <source>低 0</source>
        <translation>Low 0</translation>
    </message>
    <message>
        <source>小文件</source>
        <translation>Small file</translation>
    </message>
    <message>
        <source>正在处理图像</source>
        <translation>The image is being processed</translation>
    </message>
    <message>
        <source>没有可保存的图像</source>
        <translation>There is no image to save</translation>
    </message>
    <message>
        <source>保存图像</source>
        <translation>Save Image</translation>
    </message>
    <message>
        <source>无法保存图像 %1：
%2</source>
        <translation>Cannot save the image %1:
%2</translation>
    </message>
    <message>
        <source>已保存到 %1</source>
        <translation>Saved to %1</translation>
    </message>
</context>
<context>
    <name>veltane::CValueEdit</name>
    <message>
        <source>“%1”未采用：请输入 %2 到 %3 之间的数值</source>
        <translation>“%1” not taken: enter a number from %2 to %3</translation>
    </message>
</context>
<context>
    <name>veltane::CVeltaneDoc</name>
    <message>
        <source>16 位保留</source>
        <translation>16 bits kept</translation>
    </message>
    <message>
        <source>透明度保留</source>
        <translation>transparency kept</translation>
    </message>
    <message>
        <source>CPU可用核心数:%1</source>
        <translation>Threads for denoising: %1</translation>
    </message>
    <message>
        <source>图像太小，无法测量噪声，已使用默认噪声配置</source>
        <translation>The image is too small to measure its noise; the default noise profile is used</translation>
    </message>
    <message>
        <source>任务已经被取消...</source>
        <translation>Task canceled...</translation>
    </message>
    <message>
        <source>内存不足，这一步没有完成</source>
        <translation>Not enough memory; that step was not finished</translation>
    </message>
    <message>
        <source>内存不足，无法完成降噪，原图保持不变</source>
        <translation>Not enough memory to finish denoising; the original image is unchanged</translation>
    </message>
    <message>
        <source>无法降噪（%1），原图保持不变</source>
        <translation>Cannot denoise (%1); the original image is unchanged</translation>
    </message>
</context>
<context>
    <name>veltane::CVeltaneView</name>
    <message>
        <source>尺寸:%1*%2</source>
        <translation>Size: %1×%2</translation>
    </message>
</context>
<context>
    <name>veltane::Manual</name>
    <message>
        <source>index.zh.html</source>
        <comment>file name of the manual in this language</comment>
        <translation>index.html</translation>
    </message>
</context>
<context>
    <name>veltane::PresetNames</name>
    <message>
        <source>默认</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>夜景降噪</source>
        <translation>Night Scene</translation>
    </message>
    <message>
        <source>夜景完全降噪</source>
        <translation>Night Scene, Full</translation>
    </message>
    <message>
        <source>较强噪点</source>
        <translation>Strong Noise</translation>
    </message>
    <message>
        <source>较强色度噪点</source>
        <translation>Strong Color Noise</translation>
    </message>
    <message>
        <source>较弱噪点</source>
        <translation>Light Noise</translation>
    </message>
    <message>
        <source>完全降噪(平滑效果)</source>
        <translation>Full (Smooth)</translation>
    </message>
    <message>
        <source>完全降噪(较强色度噪点)</source>
        <translation>Full (Strong Color Noise)</translation>
    </message>
    <message>
        <source>完全降噪(较弱噪点)</source>
        <translation>Full (Light Noise)</translation>
    </message>
</context>
<context>
    <name>veltane::RibbonTable</name>
    <message>
        <source>使用手册(&amp;M)</source>
        <translation>&amp;Manual</translation>
    </message>
    <message>
        <source>打开随程序安装的使用手册
使用手册</source>
        <translation>Open the manual installed with the program
Manual</translation>
    </message>
    <message>
        <source>软件首页(&amp;W)</source>
        <translation>&amp;Home Page</translation>
    </message>
    <message>
        <source>发送邮件(&amp;E)</source>
        <translation>Send &amp;Email</translation>
    </message>
    <message>
        <source>图像降噪</source>
        <translation>Denoise</translation>
    </message>
    <message>
        <source>其它处理</source>
        <translation>Adjust</translation>
    </message>
    <message>
        <source>系统</source>
        <translation>System</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>图像输入</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>默认输入图像格式</source>
        <translation>Same as input</translation>
    </message>
    <message>
        <source>打开(&amp;O)...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>打开现有图像
打开</source>
        <translation>Open an existing image
Open</translation>
    </message>
    <message>
        <source>保存(&amp;S)</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>保存当前图像
保存</source>
        <translation>Save the current image
Save</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>显示程序信息、版本号和版权信息
关于</source>
        <translation>Show program information, version number and copyright
About</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>退出应用程序；提示保存文档
退出</source>
        <translation>Quit the application; prompts to save documents
Exit</translation>
    </message>
    <message>
        <source>最近使用的文档</source>
        <translation>Recent Documents</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>打印</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>实际</source>
        <translation>Actual</translation>
    </message>
    <message>
        <source>最佳</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <source>打开图像</source>
        <translation>Open Image</translation>
    </message>
    <message>
        <source>重新打开</source>
        <translation>Reopen</translation>
    </message>
    <message>
        <source>重新打开现有图像
重新打开</source>
        <translation>Reopen the current image
Reopen</translation>
    </message>
    <message>
        <source>关闭图像</source>
        <translation>Close Image</translation>
    </message>
    <message>
        <source>关闭现有图像
关闭</source>
        <translation>Close the current image
Close</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>降噪处理</source>
        <translation>Denoise</translation>
    </message>
    <message>
        <source>降噪</source>
        <translation>Denoise</translation>
    </message>
    <message>
        <source>图像降噪
降噪</source>
        <translation>Remove the noise from the image
Denoise</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>图像保存</source>
        <translation>Save Image</translation>
    </message>
    <message>
        <source>亮度调整</source>
        <translation>Tone</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>对比度</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>伽马</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>恢复默认</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>色度调整</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>红（R）</source>
        <translation>Red (R)</translation>
    </message>
    <message>
        <source>绿（G）</source>
        <translation>Green (G)</translation>
    </message>
    <message>
        <source>蓝（B）</source>
        <translation>Blue (B)</translation>
    </message>
    <message>
        <source>图像旋转</source>
        <translation>Rotate</translation>
    </message>
    <message>
        <source>向左旋转</source>
        <translation>Rotate Left</translation>
    </message>
    <message>
        <source>向右旋转</source>
        <translation>Rotate Right</translation>
    </message>
    <message>
        <source>水平翻转</source>
        <translation>Flip Horizontal</translation>
    </message>
    <message>
        <source>垂直翻转</source>
        <translation>Flip Vertical</translation>
    </message>
    <message>
        <source>多核设置</source>
        <translation>Processor Cores</translation>
    </message>
    <message>
        <source>设定线程数</source>
        <translation>Threads</translation>
    </message>
    <message>
        <source>最佳值为CPU物理核心数</source>
        <translation>Best set to the number of physical CPU cores</translation>
    </message>
    <message>
        <source>单核</source>
        <translation>1 Core</translation>
    </message>
    <message>
        <source>双核</source>
        <translation>2 Cores</translation>
    </message>
    <message>
        <source>三核</source>
        <translation>3 Cores</translation>
    </message>
    <message>
        <source>四核</source>
        <translation>4 Cores</translation>
    </message>
    <message>
        <source>系统默认</source>
        <translation>System Default</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save Settings</translation>
    </message>
    <message>
        <source>保存图像:输入图像名+</source>
        <translation>Save as: input name +</translation>
    </message>
    <message>
        <source>保存格式:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>关于Veltane</source>
        <translation>About Veltane</translation>
    </message>
    <message>
        <source>软件首页</source>
        <translation>Home Page</translation>
    </message>
    <message>
        <source>在线帮助</source>
        <translation>Manual</translation>
    </message>
    <message>
        <source>发送邮件</source>
        <translation>Send Email</translation>
    </message>
    <message>
        <source>撤销(&amp;U)</source>
        <translation>&amp;Undo</translation>
    </message>
    <message>
        <source>撤销上一步降噪、调整或旋转
撤销</source>
        <translation>Undo the last denoising, adjustment or rotation
Undo</translation>
    </message>
    <message>
        <source>重做(&amp;R)</source>
        <translation>&amp;Redo</translation>
    </message>
    <message>
        <source>重做撤销的一步
重做</source>
        <translation>Redo the step last undone
Redo</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>缩放</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
</context>
<context>
    <name>veltane::plugin::CAboutDlg</name>
    <message>
        <source>关于 Veltane</source>
        <translation>About Veltane</translation>
    </message>
    <message>
        <source>软件首页</source>
        <translation>Home Page</translation>
    </message>
    <message>
        <source>发送邮件</source>
        <translation>Send Email</translation>
    </message>
</context>
</TS>

"""What the desktop program's windows say, as a script driving them looks for it."""

MAIN_TITLE = "Zovovoduvadurova(V3.5)"
SAVE_TITLE = "淘宝数据包(CSV) 保存到..."
DONE_QUESTION = "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？"
# The line the completion box adds after a blank line: items, failed pictures, refused.
DONE_COUNTS = "共 %s 个宝贝写入数据包，%s 张图片下载失败，%s 个宝贝导入时会被拒绝（详见日志）。"
# The roles the item list may carry on the accessibility bus.
ITEM_LIST_ROLES = ("tree", "table", "tree table", "list")
BROWSER_TITLE = ("提示：使用您的任意一个淘宝帐号登录，登录完成后请你关闭当前窗口。 "
                 "(如果长时间不显示登录界面，请尝试: 右键 -> 属性 -> 确定)")
LOGIN_OPTION = "如果无法批量获取宝贝地址，可以尝试勾选此项，登录淘宝网获取宝贝分类："
# The offer of a desktop shortcut at the program's first start.
SHORTCUT_OFFER = "需要在电脑桌面创建一个软件打开的快捷方式吗？"

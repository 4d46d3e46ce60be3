"""What the desktop program's windows say, as a script driving them looks for it."""

MAIN_TITLE = "Zovovoduvadurova(V3.5)"
SAVE_TITLE = "淘宝数据包(CSV) 保存到..."
DONE_QUESTION = "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？"
# The roles the item list may carry on the accessibility bus.
ITEM_LIST_ROLES = ("tree", "table", "tree table", "list")

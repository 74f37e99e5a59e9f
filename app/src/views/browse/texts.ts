// The browse view's texts, keyed as in the application's string table; this
// stand-in is replaced by the table's own accessor when that module is in.

const TABLE = {
  browse: {
    heading: "浏览",
    loading: "加载中…",
    cameraRoot: "相机",
    pathRoot: "/",
    noStorages: "相机未报告任何存储介质。",
    pausedBudget: "为保证相机稳定已暂停预览，可关机重开相机。",
    empty: "这个目录里没有内容。",
    failed: "加载失败",
    storageMissing: "相机上没有这块存储卡。",
    backToRoot: "回到根目录",
    retry: "重新加载",
    formatTag: "{ext}（{type}）",
    formatFilterLabel: "格式范围",
    formatFilterClose: "收起格式范围",
    formatFilterAll: "所有格式",
    formatFilterRaw: "RAW",
    formatFilterJpegHeif: "JPEG/HEIF",
    pickPhoto: "勾选「{name}」的全部 {count} 个格式",
    openPhoto: "看大图：{name}",
    photoPreview: "大图预览",
    closePhoto: "关闭大图",
    photoLoading: "正在取完整图（相机慢时可能要等一会儿）",
    clearSelection: "取消选择",
    noneSelected: "未选择",
    dayUnknownNote: "另有 {count} 张日期未知",
    pickDay: "勾选「{day}」这一天的全部文件",
    moreLoading: "加载中",
    noMore: "没有更多了",
    timeline: "日期导航",
    timelineItem: "{day}({count})",
    timelineEarlier: "更早({count})",
    selectedCount: "已选择 {count} 个文件",
    selectionOutOfScope: "当前格式范围内没有已选文件",
    selectedCountWithSize: "已选择 {count} 个文件，共 {size}",
    exportSelected: "导出",
    exportBusy: "正在导出：等这次传完，或先在导出页取消它",
    cameraReconnecting: "相机重连中，请稍候",
    delete: "删除",
    deleteConfirmTitle: "确定要删除这 {count} 个文件吗？",
    deleteConfirmBody: "它们会从相机存储卡立即删除，无法撤销。本机已导出的副本不受影响。",
    deleteConfirmAction: "删除",
    deleteConfirmCancel: "取消",
    deleteRunning: "删除中 {done}/{total}",
    deleteBusy: "正在删除：等它跑完再导出",
    noThumbnail: "无预览",
    retryThumbnail: "重试",
    retryThumbnailLabel: "重新取这一格的预览：{name}",
    heifNoPreview: "HDR PQ 照片，本机不支持这种编码；导出后可在电脑上查看",
    thumbnailLoading: "加载中…",
    mediaType: { Photo: "照片", Video: "视频", Audio: "音频", Other: "其他", Directory: "目录" } as Record<string, string>,
  },
  nav: { readOnly: "正在导出：相机会拒绝与下载并发的删除，等它跑完再删" },
  device: { storageLabel: "存储卡 {n}" },
  day: {
    today: "今天",
    yesterday: "昨天",
    monthDay: "{month}月{day}日",
    yearMonthDay: "{year}年{month}月{day}日",
    unknown: "日期未知",
  },
} as const;

export function strings() {
  return TABLE;
}

export function fillTemplate(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} 字节`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

export function fileName(path: string): string {
  const tail = path.slice(path.lastIndexOf("/") + 1);
  return tail === "" ? path : tail;
}

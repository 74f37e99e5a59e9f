// How the day rail's entries lie, read inside the page (a browser tab or the
// program's own window): the lines each entry takes, whether its day and its
// count show whole, and whether the count ends inside the entry.

/** [{text, title, current, lines, height, dayWhole, countInside}] of every shown rail entry. */
export function railEntriesInPage() {
  // Lines of text in an entry: its content height over its line height.
  const lines = (el) => {
    const css = getComputedStyle(el);
    return Math.round((el.clientHeight - parseFloat(css.paddingTop) - parseFloat(css.paddingBottom)) / parseFloat(css.lineHeight));
  };
  const whole = (el) => el.scrollWidth <= el.clientWidth;
  return [...document.querySelectorAll(".day-rail__item")]
    .filter((item) => item.offsetParent !== null)
    .map((item) => {
      const [day, count] = item.querySelectorAll(".day-rail__part");
      const box = item.getBoundingClientRect();
      const end = count ?? day;
      return {
        text: item.textContent,
        title: item.title,
        current: item.classList.contains("is-current"),
        lines: lines(item),
        height: Math.round(box.height),
        dayWhole: count ? whole(day) : true,
        countInside: end.getBoundingClientRect().right <= box.right - parseFloat(getComputedStyle(item).paddingRight) + 0.5 && whole(end),
      };
    });
}

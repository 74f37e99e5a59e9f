// The scroll bench's page: the browse view's test page (scenario "big", ten
// thousand photos with cached previews) with the application's plain style
// sheets; the bench build has no utility-class step, and the view uses none.
import "./scroll.css";
import "../../app/e2e/browse/harnessMain";

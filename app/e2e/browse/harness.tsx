// The browse view's test page with the application's style sheet.
import "./harness.css";
import "./harnessMain";

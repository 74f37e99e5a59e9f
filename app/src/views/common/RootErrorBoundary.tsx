// Catches a rendering error anywhere below it and shows the error card in
// place of the whole interface; reloading starts the page afresh.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { strings } from "../../strings";
import { Button } from "./Button";

interface Props {
  children: ReactNode;
  reload?: () => void;
}

export class RootErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[kova] root error boundary caught:", error, info.componentStack);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="error-card" role="alert">
        <div>
          <h1>{strings().error.heading}</h1>
          <p className="muted">{strings().error.reloadHint}</p>
          <Button variant="primary" onClick={reload} data-autofocus>
            {strings().error.reload}
          </Button>
        </div>
      </div>
    );
  }
}

// The one button of the interface: a variant, a size, and a busy state that
// shows a spinner and keeps the button from being pressed again.
import type { ButtonHTMLAttributes } from "react";
import { Spinner } from "./Spinner";

export type ButtonVariant = "primary" | "secondary" | "tertiary" | "ghost" | "danger" | "dangerGhost";

const VARIANT_CLASS: Record<ButtonVariant, string> = {
  primary: "btn--primary",
  secondary: "btn--secondary",
  tertiary: "btn--secondary",
  ghost: "btn--plain",
  danger: "btn--danger",
  dangerGhost: "btn--danger-ghost",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "md";
  busy?: boolean;
}

export function buttonClass(variant: ButtonVariant, size: "sm" | "md", extra?: string): string {
  return ["btn", VARIANT_CLASS[variant], size === "sm" ? "btn--sm" : "", extra ?? ""].filter(Boolean).join(" ");
}

export function Button({ variant = "secondary", size = "md", className, type, busy = false, disabled, children, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type ?? "button"}
      className={buttonClass(variant, size, className)}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
    >
      {busy ? <Spinner /> : null}
      {children}
    </button>
  );
}

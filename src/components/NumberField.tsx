import { useEffect, useRef, useState, type SyntheticEvent } from 'react';

export interface NumberFieldProps {
  /** The number shown; null (or NaN) shows an empty field. */
  value: number | null;
  /** What an emptied field stands for. */
  whenEmpty: number | null;
  step: string;
  placeholder?: string;
  /**
   * What the field shows after each change: its number, `whenEmpty` when it is
   * empty, NaN while it holds text that is not a number.
   */
  onChange: (value: number | null) => void;
}

const show = (v: number | null) => (v === null || !Number.isFinite(v) ? '' : String(v));

/**
 * The number a field shows. A number field holding text it cannot read
 * ("abc", "12,5") reports an empty value and says so only in its validity.
 */
function readNumberField(input: HTMLInputElement, whenEmpty: number | null): number | null {
  if (input.validity.badInput) return NaN;
  const text = input.value.trim();
  if (text === '') return whenEmpty;
  const n = Number(text);
  return Number.isFinite(n) ? n : NaN;
}

/**
 * A number input whose text is the user's: it is read, never rewritten, while
 * the user types; only a value moved from outside (the marker dragged)
 * replaces it.
 */
export default function NumberField({ value, whenEmpty, step, placeholder, onChange }: NumberFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const [initialText] = useState(() => show(value));
  // The value this field last stood for: the same value coming back is its own.
  const standsFor = useRef<number | null>(value);

  useEffect(() => {
    if (Object.is(value, standsFor.current)) return;
    standsFor.current = value;
    if (input.current) input.current.value = show(value);
  }, [value]);

  // Every input event, not only the changes React sees: text that is not a
  // number leaves the reported value empty from key to key.
  const read = (e: SyntheticEvent<HTMLInputElement>) => {
    const next = readNumberField(e.currentTarget, whenEmpty);
    if (Object.is(next, standsFor.current)) return;
    standsFor.current = next;
    onChange(next);
  };

  return (
    <input
      ref={input}
      type="number"
      step={step}
      placeholder={placeholder}
      defaultValue={initialText}
      onInput={read}
      onChange={read}
    />
  );
}

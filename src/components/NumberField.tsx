import { useEffect, useState } from 'react';

export interface NumberFieldProps {
  value: number | null;
  step: string;
  placeholder?: string;
  /** The number typed, or null while the field holds no finite number. */
  onChange: (value: number | null) => void;
}

const show = (v: number | null) => (v === null ? '' : String(v));

/**
 * A number input that keeps what is typed (an emptied field, a lone "-")
 * while the value it edits stays as the caller decides.
 */
export default function NumberField({ value, step, placeholder, onChange }: NumberFieldProps) {
  const [text, setText] = useState(show(value));
  // A value moved from outside (the marker dragged) replaces the text.
  useEffect(() => {
    setText((t) => (t !== '' && Number(t) === value ? t : show(value)));
  }, [value]);
  return (
    <input
      type="number"
      step={step}
      placeholder={placeholder}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = e.target.value.trim() === '' ? NaN : Number(e.target.value);
        onChange(Number.isFinite(n) ? n : null);
      }}
    />
  );
}

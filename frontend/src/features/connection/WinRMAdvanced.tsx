import { ChevronDown, ChevronRight } from 'lucide-react';
import type { ConnectionForm } from '../../core/connection/connectionForm';
import {
  hasCustomWinRMSettings,
  offersBasicOverHttp,
  winrmAuthChoices,
  winrmAuthOf,
} from '../../core/connection/winrmSettings';
import { Check, Labelled, Note, TextField } from './formControls';

// The WinRM settings most hosts never need, behind a disclosure: the authentication method,
// its realm and service principal, the CA bundle for HTTPS, and the allowance to send Basic
// over plain HTTP.
export function WinRMAdvanced(props: {
  form: ConnectionForm;
  set: (change: Partial<ConnectionForm>) => void;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): React.JSX.Element {
  const { form, set } = props;
  const customised = hasCustomWinRMSettings(form, form.useTls);
  return (
    <div className="flex flex-col gap-2">
      <button
        type="button"
        aria-expanded={props.open}
        aria-controls={props.open ? 'winrm-advanced' : undefined}
        onClick={() => props.onOpenChange(!props.open)}
        className="flex items-center gap-1 self-start rounded text-[13px] hover:text-accent focus-visible:outline focus-visible:outline-accent"
      >
        {props.open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        Advanced
        {!props.open && customised ? <span className="text-[12px] text-muted">(customised)</span> : null}
      </button>
      {props.open ? (
        <div id="winrm-advanced" className="flex flex-col gap-2 border-l border-line pl-3">
          <Labelled label="Authentication">
            <select
              value={form.winrmAuth}
              onChange={(e) => set({ winrmAuth: winrmAuthOf(e.target.value) })}
              className="h-7 rounded border border-line bg-raised px-1 text-[13px] text-fg focus:border-accent focus:outline-none"
            >
              {winrmAuthChoices.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </Labelled>
          {form.winrmAuth === 'auto' ? (
            <Note>Kerberos for a domain host, NTLM for a workgroup host — whichever the server offers.</Note>
          ) : null}
          <TextField
            label="Realm or domain"
            placeholder="CORP.EXAMPLE.COM or CORP"
            value={form.winrmRealm}
            onText={(winrmRealm) => set({ winrmRealm })}
            mono
          />
          <TextField
            label="Service principal (SPN)"
            placeholder="HTTP/<host>"
            value={form.winrmSpn}
            onText={(winrmSpn) => set({ winrmSpn })}
            mono
          />
          {form.useTls ? (
            <TextField
              label="CA bundle file"
              placeholder="The system's certificate authorities"
              value={form.caBundlePath}
              onText={(caBundlePath) => set({ caBundlePath })}
              mono
            />
          ) : null}
          {offersBasicOverHttp(form, form.useTls) ? (
            <>
              <Check
                label="Allow Basic over HTTP"
                checked={form.allowBasicOverHttp}
                onChange={(allowBasicOverHttp) => set({ allowBasicOverHttp })}
              />
              <Note warn>⚠ Basic over HTTP sends your password across the network unencrypted.</Note>
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
